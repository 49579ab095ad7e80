import { describe, expect, it } from 'vitest';
import { decodeText, durationText, fileName, parsePreviewQuery, saveFilter, sizeText, titleKey } from './previewModel';

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s))).replace(/\+/g, '-').replace(/\//g, '_');

describe('preview address', () => {
  it('decodes padded URL-safe Base64 of 3n, 3n + 1 and 3n + 2 bytes and Korean paths', () => {
    for (const s of ['abc', 'abcd', 'abcde', '/home/사진/녹화.mp4', '\u00fb\u00ff']) expect(decodeText(b64(s))).toBe(s);
    expect(decodeText('YQ==')).toBe('a');
    expect(decodeText('-__-')).toBe('');  // not UTF-8
    expect(decodeText('%%%')).toBe('');
  });

  it('reads absent or odd fields as their defaults', () => {
    expect(parsePreviewQuery('?mode=preview')).toEqual({ status: 'saved', file: null, error: null, format: 'mp4', size: 0, uuid: null, duration: null, clipboard: null, dropped: null, soundLost: false });
    const q = parsePreviewQuery(`?mode=preview&status=saved&file=${b64('/v/a.gif')}&clipboard=fail&format=gif&size=1536&duration=0&uuid=u`);
    expect([q.file, q.format, q.size, q.duration, q.clipboard, q.uuid]).toEqual(['/v/a.gif', 'gif', 1536, 0, 'fail', 'u']);
    expect(parsePreviewQuery('?status=failed&stage=x&error=' + b64('짧음')).error).toBe('짧음');
    // What a recording lost on the way: dropped frames (a count above 0) and its sound.
    for (const [query, dropped, lost] of [
      ['&dropped=186&sound=lost', 186, true],
      ['&dropped=0', null, false],
      ['&dropped=-3&sound=yes', null, false],
      ['&dropped=1', 1, false],
    ] as const) {
      const r = parsePreviewQuery(`?mode=preview${query}`);
      expect([r.dropped, r.soundLost]).toEqual([dropped, lost]);
    }
    expect(titleKey(parsePreviewQuery('?status=failed'))).toBe('preview.failed');
    expect(titleKey(parsePreviewQuery('?format=image'))).toBe('preview.windowTitleImage');
  });

  it('names, durations, sizes and the save filter', () => {
    expect(fileName('C:\\Users\\me\\a.png')).toBe('a.png');
    expect(fileName('/home/me/녹화.mp4')).toBe('녹화.mp4');
    expect(durationText(83.6)).toBe('1:23');
    expect(durationText(12)).toBe('0:12');
    expect(durationText(Number.NaN)).toBe('-');
    expect(durationText(-1)).toBe('-');
    expect(sizeText(512)).toBe('512 B');
    expect(sizeText(1536)).toBe('1.5 KB');
    expect(sizeText(3_145_728)).toBe('3.0 MB');
    expect(saveFilter('image')).toEqual({ name: 'PNG', extensions: ['png'] });
    expect(saveFilter('mp4')).toEqual({ name: 'MP4', extensions: ['mp4'] });
  });
});
