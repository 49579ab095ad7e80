import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type Opened, type PageEnvironment } from './harness';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const layout = (over: Record<string, unknown> = {}) => ({
  rect: { x: 100, y: 80, w: 400, h: 300 },
  recording: false,
  adjustable: true,
  ratio: null,
  ratiobar_x: 250,
  ratiobar_y: 500,
  origin_x: 0,
  origin_y: 0,
  panel_x: 508,
  panel_y: 160,
  ...over,
});

async function frame(backend = new FakeBackend(), storage?: Record<string, string>): Promise<Opened> {
  backend.defaults.get_video_overlay_rect = { x: 100, y: 80, w: 400, h: 300 };
  const o = await openPage(env.browser, env.base, '?mode=video_overlay', { backend, storage, context: { viewport: { width: 1000, height: 700 } } });
  await until(() => backend.of('get_recording_status').length === 1, 'load calls');
  return o;
}

async function laidOut(o: Opened, over: Record<string, unknown> = {}) {
  await o.deliver('video-layout', layout(over));
  await o.page.locator('.vp-panel').waitFor();
}

describe('recording frame page', () => {
  it('answers its hooks, asks for the layout and draws nothing before it', async () => {
    const o = await frame();
    expect(o.backend.names()).toEqual(expect.arrayContaining(['vrov_alive', 'request_overlay_layout', 'get_settings', 'take_pending_video_format', 'get_recording_status']));
    expect(await o.page.locator('#root').innerHTML()).toBe('');
    await o.page.evaluate(() => window.__vrovPing?.());
    await until(() => o.backend.of('vrov_alive').length === 2, 'ping answer');
    await laidOut(o);
    const panel = await o.page.locator('.vp-panel').boundingBox();
    expect([panel?.x, panel?.y, panel?.width, panel?.height]).toEqual([508, 160, 258, 222]);
    expect(await o.page.locator('.vo-handle').count()).toBe(8);
    expect(await o.page.locator('.vo-strip').count()).toBe(4);
    // The band lies outside the recorded rectangle.
    const top = await o.page.locator('[data-strip=top]').boundingBox();
    expect([top?.x, top?.y, top?.width, top?.height]).toEqual([90, 70, 420, 10]);
    const nw = await o.page.locator('[data-handle=nw]').boundingBox();
    expect([nw?.x, nw?.y]).toEqual([90, 70]);
    expect(await o.page.locator('.vo-ratiobar').count()).toBe(1);
    expect(await o.page.textContent('.vp-dims')).toBe('400 × 300');
    await o.deliver('video-layout', layout({ recording: true, ratiobar_x: null, ratiobar_y: null }));
    await o.page.waitForFunction(() => document.querySelectorAll('.vo-handle, .vo-strip, .vo-ratiobar').length === 0);
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });

  it('a handle drag sends at most one rectangle per 16 ms and the last one at mouse-up', async () => {
    const o = await frame();
    await laidOut(o);
    const h = await o.page.locator('[data-handle=se]').boundingBox();
    const x = h!.x + 5, y = h!.y + 5;
    await o.page.mouse.move(x, y);
    await o.page.mouse.down();
    await until(() => o.backend.of('get_video_overlay_rect').length === 1, 'start rectangle');
    await o.page.mouse.move(x + 20, y + 10);
    await until(() => o.backend.of('video_overlay_update_rect').length === 1, 'first send');
    await o.page.mouse.move(x + 30, y + 20);
    await o.page.mouse.move(x + 50, y + 40);
    expect(o.backend.of('video_overlay_update_rect')).toHaveLength(1);
    await o.page.clock.runFor(16);
    await until(() => o.backend.of('video_overlay_update_rect').length === 2, 'trailing send');
    expect(o.backend.of('video_overlay_update_rect')[1]).toEqual({ rect: { x: 100, y: 80, w: 450, h: 340 } });
    await o.page.mouse.move(x - 600, y - 600);
    await o.page.mouse.up();
    await until(() => o.backend.of('video_overlay_update_rect').length === 3, 'final send');
    // Dragged past the opposite corner: 100 × 100 with the top-left kept.
    expect(o.backend.of('video_overlay_update_rect')[2]).toEqual({ rect: { x: 100, y: 80, w: 100, h: 100 } });
    await o.context.close();
  });

  it('"1:1" on 400 × 300 sets the ratio first, then 300 × 300 at the same corner; 4:3 reads as free', async () => {
    const o = await frame();
    await laidOut(o, { ratio: { rw: 4, rh: 3 } });
    expect(await o.page.locator('.vp-ratio').count()).toBe(0);
    expect(await o.page.locator('.orb-btn.orb-on').textContent()).toBe('Free');
    await o.page.click('[data-ratio="1:1"]');
    await until(() => o.backend.of('video_overlay_update_rect').length === 1, 'fitted rectangle');
    expect(o.backend.of('video_overlay_set_ratio')).toEqual([{ ratio: { rw: 1, rh: 1 } }]);
    expect(o.backend.names().indexOf('video_overlay_set_ratio')).toBeLessThan(o.backend.names().indexOf('video_overlay_update_rect'));
    expect(o.backend.of('video_overlay_update_rect')[0]).toEqual({ rect: { x: 100, y: 80, w: 300, h: 300 } });
    await o.context.close();
  });

  it('Start sends the choices and shows a refusal; the stored GIF in capitals reads as MP4', async () => {
    const backend = new FakeBackend().on('start_recording', () => {
      throw new Error('E_RECORD_BUSY');
    });
    const o = await frame(backend, { 'vpanel.format': 'GIF', 'vpanel.quality': 'low' });
    await laidOut(o);
    expect(await o.page.evaluate(() => [localStorage.getItem('vpanel.format'), localStorage.getItem('vpanel.quality'), localStorage.getItem('vpanel.audio')])).toEqual(['mp4', 'custom', 'false']);
    await o.page.click('.vp-start');
    await o.page.locator('.vp-error-text').waitFor();
    expect(await o.page.textContent('.vp-error-text')).toBe('A previous recording is still in progress.');
    expect(backend.of('start_recording')).toEqual([{ format: 'mp4', audio: false, quality: null }]);
    await o.page.click('[data-format=gif]');
    await o.page.click('[data-quality=high]');
    await o.page.click('.vp-error-x');  // the box lies over the button
    await o.page.click('.vp-start');
    await until(() => backend.of('start_recording').length === 2, 'second start');
    expect(backend.of('start_recording')[1]).toEqual({ format: 'gif', audio: false, quality: 'high' });
    await o.context.close();
  });

  it('times the recording, stops at the MP4 limit on the tick and dismisses when it ends', async () => {
    const o = await frame();
    await laidOut(o);
    await o.deliver('video-recording-state', true);
    await o.page.locator('.vp-elapsed').waitFor();
    await o.page.clock.runFor(6_400);
    await o.page.waitForFunction(() => document.querySelector('.vp-elapsed')?.textContent === '00:06.4');
    expect(await o.page.textContent('.vp-remaining')).toBe('00:53.6 left');
    await o.page.clock.runFor(60_000 - 6_400 - 100);
    expect(o.backend.of('stop_recording')).toHaveLength(0);
    await o.page.clock.runFor(100);
    await until(() => o.backend.of('stop_recording').length === 1, 'stop at 60 s');
    expect(await o.page.textContent('.vp-remaining')).toBe('00:00.0 left');
    await o.page.clock.runFor(1_000);
    expect(o.backend.of('stop_recording')).toHaveLength(1);
    await o.deliver('video-recording-state', false);
    await until(() => o.backend.of('stop_video_overlay').length === 1, 'dismissed');
    await o.page.locator('.vp-start').waitFor();
    await o.context.close();
  });

  it('a held Space acts once; while encoding the previous one Space does nothing and Esc dismisses', async () => {
    const o = await frame();
    await laidOut(o);
    await o.page.keyboard.down('Space');
    await o.page.keyboard.down('Space');
    await o.page.keyboard.down('Space');
    await o.page.keyboard.up('Space');
    await until(() => o.backend.of('start_recording').length === 1, 'start');
    await o.page.clock.runFor(100);
    expect(o.backend.of('start_recording')).toHaveLength(1);
    await o.context.close();

    const b = new FakeBackend().on('get_recording_status', 'finalizing');
    const w = await frame(b);
    await laidOut(w);
    expect(await w.page.textContent('.vp-start')).toBe('Encoding previous...');
    await w.page.keyboard.press('Space');
    await w.page.keyboard.press('Escape');
    await until(() => b.of('stop_video_overlay').length === 1, 'dismissed');
    expect(b.of('start_recording')).toHaveLength(0);
    await w.deliver('recording-saved', { file_path: '/x.mp4' });
    await w.page.waitForFunction(() => document.querySelector('.vp-start')?.textContent === 'Start recording');
    await w.context.close();
  });

  it('shows an encoder failure: the start-up text as it is, other stages in the encoding text', async () => {
    const o = await frame();
    await laidOut(o);
    await o.deliver('video-recording-state', true);
    await o.deliver('recording-failed', { stage: 'init', error: 'GIF 인코더를 시작할 수 없습니다' });
    await o.page.locator('.vp-error-text').waitFor();
    expect(await o.page.textContent('.vp-error-text')).toBe('GIF 인코더를 시작할 수 없습니다');
    await o.deliver('recording-failed', { stage: 'finalize', error: 'disk full' });
    await o.page.waitForFunction(() => document.querySelector('.vp-error-text')?.textContent === 'Encoding failed (finalize): disk full');
    await o.page.click('.vp-error-x');
    expect(await o.page.locator('.vp-error').count()).toBe(0);
    await o.context.close();
  });
  it('each showing of the frame takes the pending format: a shortcut recording after a GIF is MP4', async () => {
    const backend = new FakeBackend();
    const o = await frame(backend, { 'vpanel.format': 'gif' });
    await laidOut(o);
    expect(backend.of('take_pending_video_format')).toHaveLength(1);
    await o.page.click('.vp-start');
    await until(() => backend.of('start_recording').length === 1, 'first start');
    expect(backend.of('start_recording')[0]).toMatchObject({ format: 'gif' });
    // The monitor shortcut stored "mp4" and shows the frame again.
    backend.on('take_pending_video_format', 'mp4');
    await o.page.evaluate(() => window.__voverlayWake?.());
    await until(() => backend.of('take_pending_video_format').length === 2, 'taken on waking');
    await o.page.click('.vp-start');
    await until(() => backend.of('start_recording').length === 2, 'second start');
    expect(backend.of('start_recording')[1]).toEqual({ format: 'mp4', audio: false, quality: null });
    await o.context.close();
  });

  it('each showing starts clean: an earlier refusal is gone and the finishing state is asked again', async () => {
    let status = 'recording';
    const backend = new FakeBackend()
      .on('start_recording', () => {
        throw new Error('E_RECORD_BUSY');
      })
      .on('get_recording_status', () => status);
    const o = await frame(backend);
    await laidOut(o);
    await o.page.click('.vp-start');
    await o.page.locator('.vp-error-text').waitFor();
    // Dismissed, then shown again by a shortcut while the earlier recording is being finished.
    status = 'finalizing';
    await o.page.evaluate(() => window.__voverlayWake?.());
    await until(() => backend.of('get_recording_status').length === 2, 'status asked on waking');
    await o.page.waitForFunction(() => document.querySelector('.vp-start')?.textContent === 'Encoding previous...');
    expect(await o.page.locator('.vp-error').count()).toBe(0);
    status = 'saved';
    await o.page.evaluate(() => window.__voverlayWake?.());
    await o.page.waitForFunction(() => document.querySelector('.vp-start')?.textContent === 'Start recording');
    await o.context.close();
  });

  it('takes the keyboard only when the panel is pressed', async () => {
    const o = await frame();
    await laidOut(o);
    await o.page.clock.runFor(500);
    expect(o.backend.of('plugin:window|set_focus')).toHaveLength(0);
    await o.page.click('[data-format=gif]');
    await until(() => o.backend.of('plugin:window|set_focus').length === 1, 'focus on a press');
    await o.context.close();
  });

  it('a recording that leaves its panel no room draws no panel and runs no timer', async () => {
    const o = await frame();
    await laidOut(o, { rect: { x: 0, y: 0, w: 1000, h: 700 }, adjustable: false, ratiobar_x: null, ratiobar_y: null });
    await o.deliver('video-recording-state', true);
    await o.deliver('video-layout', layout({ rect: { x: 0, y: 0, w: 1000, h: 700 }, recording: true, adjustable: false, ratiobar_x: null, ratiobar_y: null, panel_shown: false }));
    await o.page.waitForFunction(() => !document.querySelector('.vp-panel'));
    expect(await o.page.evaluate(() => document.getAnimations().length)).toBe(0);
    // The native side keeps the limit: the page sends no stop of its own.
    await o.page.clock.runFor(61_000);
    expect(o.backend.of('stop_recording')).toHaveLength(0);
    await o.context.close();
  });

  it('a low disk reads in the user\'s language with both figures', async () => {
    const backend = new FakeBackend().on('start_recording', () => {
      throw new Error('disk_low: 52 MB 남음 (145 MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요.');
    });
    const o = await frame(backend);
    await laidOut(o);
    await o.page.click('.vp-start');
    await o.page.locator('.vp-error-text').waitFor();
    expect(await o.page.textContent('.vp-error-text')).toBe(
      'Not enough disk space: 52 MB free, at least 145 MB needed. Free up some space and try again.',
    );
    await o.context.close();
  });
  it('draws the ratio bar and the GIF quality row as the panel has room for them (screenshots)', async () => {
    const shots = process.env.LUMIVANE_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), 'lv-vframe-'));
    const o = await frame(new FakeBackend(), { 'vpanel.format': 'gif' });
    await laidOut(o);
    const bar = o.page.locator('.vo-ratiobar');
    const box = await bar.boundingBox();
    expect([box?.width, box?.height]).toEqual([303, 40]);
    // The bar's own look: a dark rounded box whose buttons have no white fill of their own.
    const look = await bar.evaluate((el) => {
      const s = getComputedStyle(el), b = getComputedStyle(el.querySelector('.orb-btn:not(.orb-on)')!);
      return { bg: s.backgroundColor, radius: s.borderRadius, button: b.backgroundColor };
    });
    expect(look).toEqual({ bg: 'rgba(0, 0, 0, 0.78)', radius: '20px', button: 'rgba(0, 0, 0, 0)' });
    await bar.screenshot({ path: join(shots, 'video-frame-ratiobar.png') });
    // Every quality button on one line, the row inside the panel.
    const panel = (await o.page.locator('.vp-panel').boundingBox())!;
    const buttons = o.page.locator('[data-quality]');
    expect(await buttons.count()).toBe(3);
    const heights = new Set<number>();
    for (let i = 0; i < 3; ++i) {
      const b = (await buttons.nth(i).boundingBox())!;
      heights.add(Math.round(b.height));
      expect(b.x + b.width, `quality button ${i}`).toBeLessThanOrEqual(panel.x + panel.width - 16);
    }
    expect(heights.size).toBe(1);
    expect([...heights][0]).toBeLessThan(30);
    await o.page.locator('.vp-panel').screenshot({ path: join(shots, 'video-frame-panel-gif.png') });
    await o.context.close();
  });
  it('the frame\'s parts as windows of their own: an edge, a handle and the panel alone', async () => {
    const edgeBackend = new FakeBackend().on('video_overlay_adjustable', true);
    const edge = await openPage(env.browser, env.base, '?mode=video_edge&edge=left', { backend: edgeBackend, context: { viewport: { width: 10, height: 300 } } });
    const line = edge.page.locator('.vpart-edge');
    await line.waitFor();
    expect((await line.boundingBox())?.width).toBe(2);
    await until(() => edgeBackend.of('video_overlay_adjustable').length === 1, 'adjustable asked');
    await edge.page.mouse.move(5, 150);
    await edge.page.mouse.down();
    await until(() => edgeBackend.of('video_overlay_begin_drag').length === 1, 'drag begins');
    expect(edgeBackend.of('video_overlay_begin_drag')[0]).toEqual({ kind: 'move' });
    await edge.page.mouse.up();
    await until(() => edgeBackend.of('video_overlay_end_drag').length === 1, 'drag ends');
    expect(await line.evaluate((el) => el.classList.contains('is-solid'))).toBe(false);
    await edge.deliver('video-recording-state', true);
    await edge.page.waitForFunction(() => document.querySelector('.vpart-edge')?.classList.contains('is-solid'));
    await edge.context.close();

    const handle = await openPage(env.browser, env.base, '?mode=video_handle&corner=ne', { backend: new FakeBackend(), context: { viewport: { width: 30, height: 30 } } });
    const square = handle.page.locator('.vpart-handle');
    await square.waitFor();
    expect(await square.boundingBox()).toEqual({ x: 8, y: 8, width: 14, height: 14 });
    expect(await square.evaluate((el) => getComputedStyle(el).cursor)).toBe('nesw-resize');
    await handle.context.close();

    const panelBackend = new FakeBackend().on('get_video_overlay_rect', { x: 0, y: 0, w: 640, h: 360 });
    const panel = await openPage(env.browser, env.base, '?mode=video_panel', { backend: panelBackend, context: { viewport: { width: 290, height: 254 } } });
    await panel.page.locator('.vp-panel').waitFor();
    expect(await panel.page.locator('.vp-panel').boundingBox()).toEqual({ x: 16, y: 16, width: 258, height: 222 });
    await panel.page.waitForFunction(() => document.querySelector('.vp-dims')?.textContent === '640 × 360');
    expect(await panel.page.locator('.vo-handle, .vo-strip, .vo-ratiobar').count()).toBe(0);
    await panel.deliver('vrov-forward-key', 'Space');
    await until(() => panelBackend.of('start_recording').length === 1, 'a forwarded Space starts');
    await panel.page.clock.runFor(800);
    await until(() => panelBackend.of('get_video_overlay_rect').length >= 2, 'the size asked again');
    await panel.context.close();
  });
});
