import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
const UUID = '0f8c3a52-7d1e-4b6a-9c2e-5a1b3c4d5e6f';

const open = (query: string, backend = new FakeBackend()) =>
  openPage(env.browser, env.base, `?mode=preview${query}`, { backend, context: { viewport: { width: 720, height: 540 } } });

const closes = (b: FakeBackend) => b.of('plugin:window|close').length;

describe('preview page', () => {
  it('an image entry shows its facts, its Korean name and edits after the dirty-editor question', async () => {
    const backend = new FakeBackend().on('open_capture_in_editor', (a: Record<string, unknown>) => {
      if (!a.force) throw new Error('E_EDITOR_DIRTY');
      return null;
    });
    const path = '/home/사용자/사진/캡처.png';
    const o = await open(`&status=saved&file=${b64(path)}&clipboard=na&format=image&size=1536&uuid=${UUID}`, backend);
    await o.page.locator('.pv-resolution').waitFor();
    expect(await o.page.textContent('.pv-name')).toBe('캡처.png');
    expect(await o.page.textContent('.pv-resolution')).toBe('Resolution 64 × 48');
    expect(await o.page.textContent('.pv-size')).toBe('Size 1.5 KB');
    expect(await o.page.locator('.pv-duration').count()).toBe(0);
    expect(backend.of('plugin:window|set_title')).toEqual([{ value: 'Image preview' }]);
    await o.page.click('[data-act=edit]');
    await o.page.locator('.cfm-dialog').waitFor();
    expect(closes(backend)).toBe(0);
    await o.page.click('.cfm-confirm');
    await until(() => closes(backend) === 1, 'closed after the forced edit');
    expect(backend.of('open_capture_in_editor')).toEqual([{ uuid: UUID, force: false }, { uuid: UUID, force: true }]);
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });

  it('a GIF with a duration shows it without asking; without uuid there is no Edit', async () => {
    const o = await open(`&status=saved&file=${b64('/v/Lumivane.gif')}&clipboard=fail&format=gif&size=3145728&duration=12000`);
    await o.page.locator('.pv-duration').waitFor();
    expect(await o.page.textContent('.pv-duration')).toBe('Duration 0:12');
    expect(await o.page.textContent('.pv-size')).toBe('Size 3.0 MB');
    expect(await o.page.textContent('.pv-warn')).toBe('⚠ Clipboard copy failed — the file was saved');
    expect(o.backend.of('gif_duration_secs')).toHaveLength(0);
    expect(await o.page.locator('[data-act=edit]').count()).toBe(0);
    await o.context.close();
  });

  it('tells what a recording lost on the way (dropped frames, its sound) in the interface language', async () => {
    const en = await open(`&status=saved&file=${b64('/v/rec.mp4')}&clipboard=ok&format=mp4&size=10&dropped=186&sound=lost`);
    await en.page.locator('[data-note=dropped]').waitFor();
    expect(await en.page.textContent('[data-note=dropped]')).toBe(
      '⚠ 186 frames could not be recorded in time (the computer could not keep up); the video holds the frame before in their place',
    );
    expect(await en.page.textContent('[data-note=sound]')).toBe(
      '⚠ The sound stopped during the recording (the sound server went away); the video is silent from that moment on',
    );
    await en.context.close();
    const ko = await openPage(env.browser, env.base, `?mode=preview&status=saved&file=${b64('/v/rec.mp4')}&clipboard=ok&format=mp4&size=10&dropped=1`, {
      backend: new FakeBackend(),
      storage: { lumivane_lang: 'ko' },
      context: { viewport: { width: 720, height: 540 } },
    });
    await ko.page.locator('[data-note=dropped]').waitFor();
    expect(await ko.page.textContent('[data-note=dropped]')).toBe(
      '⚠ 1개 프레임을 제때 녹화하지 못했습니다 (컴퓨터가 녹화 속도를 따라가지 못했습니다). 그 자리에는 앞 프레임이 이어집니다',
    );
    expect(await ko.page.locator('[data-note=sound]').count()).toBe(0);
    await ko.context.close();
    // A recording that lost nothing says nothing.
    const none = await open(`&status=saved&file=${b64('/v/rec.mp4')}&clipboard=ok&format=mp4&size=10`);
    await none.page.locator('.pv-name').waitFor();
    expect(await none.page.locator('[data-note]').count()).toBe(0);
    await none.context.close();
  });

  it('saves a copy through the save dialog with the one filter and shows the notice for 2 s', async () => {
    let answer: string | null = null;
    const backend = new FakeBackend().on('plugin:dialog|save', () => answer);
    const path = '/v/rec.mp4';
    const o = await open(`&status=saved&file=${b64(path)}&clipboard=ok&format=mp4&size=10`, backend);
    await o.page.locator('[data-act=save]').waitFor();
    await o.page.click('[data-act=save]');
    await until(() => backend.of('plugin:dialog|save').length === 1, 'dialog');
    expect(backend.of('plugin:dialog|save')[0]).toEqual({ options: { defaultPath: 'rec.mp4', filters: [{ name: 'MP4', extensions: ['mp4'] }] } });
    await o.page.clock.runFor(100);
    expect(backend.of('export_capture_as')).toHaveLength(0);  // cancelled: nothing
    answer = '/home/me/copy.mp4';
    await o.page.keyboard.press('Control+s');
    await o.page.locator('.pv-ok').waitFor();
    expect(backend.of('export_capture_as')).toEqual([{ src: path, dest: '/home/me/copy.mp4' }]);
    await o.page.clock.runFor(1_900);
    expect(await o.page.locator('.pv-ok').count()).toBe(1);
    await o.page.clock.runFor(100);
    await o.page.waitForFunction(() => !document.querySelector('.pv-ok'));
    await o.context.close();
  });

  it('deletes a library entry through the library and closes only when that worked', async () => {
    let fail = true;
    const backend = new FakeBackend().on('finalize_delete', () => {
      if (fail) throw new Error('not found');
      return null;
    });
    const o = await open(`&status=saved&file=${b64('/v/a.mp4')}&format=mp4&size=10&uuid=${UUID}`, backend);
    await o.page.locator('[data-act=delete]').waitFor();
    await o.page.click('[data-act=delete]');
    expect(await o.page.textContent('.cfm-body')).toBe('Move this file to the Recycle Bin?\na.mp4');
    await o.page.click('.cfm-confirm');
    await until(() => backend.of('finalize_delete').length === 1, 'finalize');
    await o.page.clock.runFor(100);
    expect(closes(backend)).toBe(0);
    fail = false;
    await o.page.click('[data-act=delete]');
    await o.page.click('.cfm-confirm');
    await until(() => closes(backend) === 1, 'closed');
    expect(backend.of('delete_capture')).toEqual([{ uuid: UUID }, { uuid: UUID }]);
    expect(backend.of('move_to_trash')).toHaveLength(0);
    await o.context.close();
  });

  it('the failed view shows the error, ignores Ctrl+S and Ctrl+C, and records again', async () => {
    const o = await open(`&status=failed&stage=${b64('저장')}&error=${b64('녹화가 너무 짧아 저장할 내용이 없습니다 (영상 프레임 부족)')}`);
    await o.page.locator('.pv-failed-error').waitFor();
    expect(await o.page.textContent('.pv-failed-error')).toBe('녹화가 너무 짧아 저장할 내용이 없습니다 (영상 프레임 부족)');
    expect(o.backend.of('plugin:window|set_title')).toEqual([{ value: 'Recording failed' }]);
    await o.page.keyboard.press('Control+s');
    await o.page.keyboard.press('Control+c');
    await o.page.clock.runFor(100);
    expect(o.backend.of('plugin:dialog|save')).toHaveLength(0);
    expect(o.backend.of('copy_capture_path')).toHaveLength(0);
    await o.page.click('.pv-primary');
    await until(() => closes(o.backend) === 1, 'closed');
    expect(o.backend.of('start_capture_from_main')).toEqual([{ kind: 'video_region' }]);
    await o.context.close();
  });

  it('an undecodable file is no file', async () => {
    const o = await open('&status=saved&file=%25%25&format=image');
    await o.page.locator('.pv-media-text').waitFor();
    expect(await o.page.textContent('.pv-media-text')).toBe('No file path');
    expect(await o.page.locator('[data-act=copy], [data-act=delete]').count()).toBe(0);
    await o.page.keyboard.press('Escape');
    await until(() => closes(o.backend) === 1, 'Esc closes');
    await o.context.close();
  });
});
