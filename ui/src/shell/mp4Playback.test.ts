import { describe, expect, it } from 'vitest';
import { mp4Playback } from './mp4Playback';

// Boxes as the mp4 muxer writes them: size, type, payload.
const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const box = (type: string, ...payload: number[][]) => {
  const body = payload.flat();
  return [...u32(body.length + 8), ...ascii(type), ...body];
};
const zeros = (n: number) => new Array<number>(n).fill(0);

const tkhd = (id: number) => box('tkhd', zeros(12), u32(id), zeros(64));
const mdhd = (scale: number) => box('mdhd', zeros(12), u32(scale), zeros(8));
const stsd = (entry: number[]) => box('stsd', zeros(4), u32(1), entry);
const avc1 = (profile: number, compat: number, level: number) =>
  box('avc1', zeros(78), box('avcC', [1, profile, compat, level, 0xff, 0xe1]));
// ES descriptor → decoder config (AAC) → decoder specific info with the audio object type.
const mp4a = (aot: number) =>
  box('mp4a', zeros(28), box('esds', zeros(4), [0x03, 25, 0, 1, 0], [0x04, 17, 0x40, 0x15], zeros(11), [0x05, 2, (aot << 3) | 1, 0x90]));
const trak = (id: number, scale: number, entry: number[]) =>
  box('trak', tkhd(id), box('mdia', mdhd(scale), box('minf', box('stbl', stsd(entry)))));
const traf = (id: number, time: number) => box('traf', box('tfhd', zeros(4), u32(id)), box('tfdt', [1, 0, 0, 0], u32(0), u32(time)));
// A track fragment as the muxer writes it: a default duration in its header (flag 8), then a
// run with per-sample durations (flag 0x100) or without.
const timedTraf = (id: number, time: number, fallback: number, durations: number[] | number) =>
  box(
    'traf',
    box('tfhd', [0, 0, 0, 8], u32(id), u32(fallback)),
    box('tfdt', [1, 0, 0, 0], u32(0), u32(time)),
    Array.isArray(durations)
      ? box('trun', [0, 0, 1, 0], u32(durations.length), ...durations.map(u32))
      : box('trun', zeros(4), u32(durations)),
  );

const file = (...boxes: number[][]) => new Uint8Array(boxes.flat()).buffer;
const ftyp = box('ftyp', ascii('isom'), u32(512));
const avTracks = [trak(1, 1_000_000, avc1(0x64, 0x00, 0x28)), trak(2, 48_000, mp4a(2))];

describe('mp4Playback', () => {
  it('reads a fragmented recording: its codecs and where its first samples lie', () => {
    const facts = mp4Playback(
      file(ftyp, box('moov', ...avTracks, box('mvex', box('trex', zeros(24)))), box('moof', traf(1, 20_000), traf(2, 1024)), box('mdat', zeros(16))),
    );
    expect(facts).toMatchObject({ mime: 'video/mp4; codecs="avc1.640028,mp4a.40.2"', start: 0.02 });
  });

  it('takes a picture-only file and a media box cut off at the end', () => {
    const bytes = file(ftyp, box('moov', trak(1, 90_000, avc1(0x4d, 0x40, 0x1f)), box('mvex')), box('moof', traf(1, 900)), u32(1_000_000), ascii('mdat'), zeros(8));
    expect(mp4Playback(bytes)).toMatchObject({ mime: 'video/mp4; codecs="avc1.4d401f"', start: 0.01, fragments: [] });
  });

  it('lists the whole fragments with their bytes and times, the initialisation segment before them', () => {
    const head = [...ftyp, ...box('moov', ...avTracks, box('mvex', box('trex', zeros(4), u32(2), zeros(4), u32(1024), zeros(8))))];
    const one = box('moof', timedTraf(1, 20_000, 33_333, [33_333, 66_667, 33_334]), timedTraf(2, 0, 1024, 3));
    const two = box('moof', timedTraf(1, 153_334, 33_333, 2), box('traf', box('tfhd', zeros(4), u32(2)), box('tfdt', [1, 0, 0, 0], u32(0), u32(3072)), box('trun', zeros(4), u32(2))));
    const media = box('mdat', zeros(16));
    const cut = [...u32(5000), ...ascii('moof'), ...zeros(8)];
    const facts = mp4Playback(file(head, one, media, two, media, cut))!;
    expect(facts.init).toBe(head.length);
    expect(facts.start).toBe(0);
    const f0 = head.length, f1 = f0 + one.length + media.length;
    expect(facts.fragments).toEqual([
      { from: f0, to: f1, start: 0, end: 0.153334 },
      // The sound's start is the earlier; the picture's end (two default durations) the later.
      { from: f1, to: f1 + two.length + media.length, start: 0.064, end: 0.22 },
    ]);
  });

  it('leaves out a plain MP4, another kind of track and what is not an MP4', () => {
    expect(mp4Playback(file(ftyp, box('moov', ...avTracks), box('mdat', zeros(16))))).toBeNull();
    expect(mp4Playback(file(ftyp, box('moov', trak(1, 1000, box('hvc1', zeros(78))), box('mvex'))))).toBeNull();
    expect(mp4Playback(new TextEncoder().encode('GIF89a and then some').buffer)).toBeNull();
    expect(mp4Playback(new ArrayBuffer(0))).toBeNull();
  });
});
