import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { startPageEnvironment, type PageEnvironment } from './harness';
import { AsyncBackend, FRAME_MS, ROUND_TRIP, barControls, deferred, desktopSvg, openAnnotPage, roundTrip, until, untilNoFrame, untilPage, type OpenedAnn } from './annotate';
import { realSettings } from '../fixtures/settings';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const SETTINGS = realSettings({ language: 'en', theme: 'dark', edit_mode: 'hybrid', element_snap: true });

function backendFor(editMode: string): AsyncBackend {
  const b = new AsyncBackend();
  b.on('get_settings', { ...SETTINGS, edit_mode: editMode });
  b.on('get_snapshot_path', '/cache/sc_preview_1.jpg');
  return b;
}

async function activate(o: OpenedAnn, session: number) {
  await until(() => o.backend.names().includes('overlay_ready'), 'overlay_ready');
  await o.page.evaluate((s) => (window as unknown as { __overlayActivate: (a: unknown, b: unknown, c: number) => void }).__overlayActivate(undefined, undefined, s), session);
  await until(() => o.backend.of('overlay_frame_ready').some((a) => a.sessionId === session), 'overlay_frame_ready');
}

async function drag(page: Page, x0: number, y0: number, x1: number, y1: number) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2, { steps: 3 });
  await page.mouse.move(x1, y1, { steps: 3 });
  await page.mouse.up();
}

/** Commands sent after the mark, without the handshake and snapping traffic. */
const after = (o: OpenedAnn, mark: number) =>
  o.backend.names().slice(mark).filter((n) => !['elements_under_cursor', 'overlay_alive', 'set_overlay_aot', ROUND_TRIP].includes(n));

async function hybridRegion(o: OpenedAnn, x0: number, y0: number, x1: number, y1: number) {
  await activate(o, 1);
  await drag(o.page, x0, y0, x1, y1);
  await o.page.locator('.inplace-toolbar').waitFor();
}

describe('capture overlay', () => {
  it('activation: alive, snapshot, settings, always-on-top, then the frame report for that session', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('separate_window') });
    await activate(o, 7);
    const names = o.backend.names().filter((n) => !n.startsWith('plugin:'));
    expect(names.filter((n) => n === 'overlay_ready')).toEqual(['overlay_ready']);
    expect(names[0]).toBe('overlay_ready');
    expect(names.slice(1, 5)).toEqual(['overlay_alive', 'get_snapshot_path', 'get_settings', 'set_overlay_aot']);
    expect(o.backend.of('set_overlay_aot')).toEqual([{ on: true }]);
    expect(o.backend.of('overlay_frame_ready')).toEqual([{ sessionId: 7 }]);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('an activation while the previous snapshot loads reports only the new session', async () => {
    const b = backendFor('separate_window');
    const first = deferred<string>();
    let n = 0;
    b.on('get_snapshot_path', () => (++n === 1 ? first.promise : '/cache/second.jpg'));
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await until(() => o.backend.names().includes('overlay_ready'), 'overlay_ready');
    await o.page.evaluate(() => (window as unknown as { __overlayActivate: (a: unknown, b: unknown, c: number) => void }).__overlayActivate(undefined, undefined, 1));
    await o.page.evaluate(() => (window as unknown as { __overlayActivate: (a: unknown, b: unknown, c: number) => void }).__overlayActivate(undefined, undefined, 2));
    await until(() => o.backend.of('overlay_frame_ready').length > 0, 'frame');
    first.resolve('/cache/first.jpg');
    // The late snapshot is fetched and loaded (a load of it begun afterwards has ended), and
    // frames pass: only then would a report for the old session have come.
    await until(() => o.served.includes('/cache/first.jpg'), 'the late snapshot fetched');
    expect(await o.page.evaluate((src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(true);
      img.onerror = () => done(false);
      img.src = src;
    }), '/fixtures/' + encodeURIComponent('/cache/first.jpg'))).toBe(true);
    await roundTrip(o, 4);
    expect(o.backend.of('overlay_frame_ready')).toEqual([{ sessionId: 2 }]);
    await o.context.close();
  });

  it('element snapping: never two requests in flight, never two within 40 ms', async () => {
    const b = backendFor('separate_window');
    let inFlight = 0;
    let maxInFlight = 0;
    // Each lookup is held until the next frame of the page's clock has passed.
    let held: (() => void)[] = [];
    const releaseHeld = () => {
      const h = held;
      held = [];
      h.forEach((r) => r());
    };
    b.on('elements_under_cursor', async () => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise<void>((r) => held.push(r));
      inFlight--;
      return { rects: [{ x: 100, y: 100, w: 200, h: 80 }, { x: 50, y: 50, w: 600, h: 400 }], pending: false };
    });
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await activate(o, 1);
    // One frame of page time between moves: the 40 ms spacing is the page clock's.
    for (let i = 0; i < 40; i++) {
      await o.page.mouse.move(150 + i, 130 + (i % 3));
      await o.page.clock.runFor(FRAME_MS);
      releaseHeld();
    }
    await until(() => {
      releaseHeld();
      return inFlight === 0;
    }, 'the last lookup answered');
    expect(maxInFlight).toBe(1);
    const starts = o.backend.rawOf('elements_under_cursor').map((c) => c.at!);
    expect(starts.length).toBeGreaterThan(1);
    for (let i = 1; i < starts.length; i++) expect(starts[i] - starts[i - 1]).toBeGreaterThanOrEqual(39.9);
    // The smallest element is shown; wheel up goes outwards.
    await o.page.locator('.overlay-element').waitFor();
    expect(await o.page.locator('.overlay-element').evaluate((e) => [e.style.left, e.style.width])).toEqual(['100px', '200px']);
    await o.page.mouse.wheel(0, -100);
    await o.page.waitForFunction(() => (document.querySelector('.overlay-element') as HTMLElement)?.style.width === '600px');
    expect(await o.page.textContent('.overlay-hint')).toContain('Click = capture blue element');
    await o.context.close();
  });

  it('a click over an element confirms its rectangle; other modes confirm whole numbers', async () => {
    const b = backendFor('separate_window');
    b.on('elements_under_cursor', { rects: [{ x: 100.4, y: 100.6, w: 200.2, h: 80 }], pending: false });
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await activate(o, 1);
    await o.page.mouse.move(150, 130);
    await o.page.locator('.overlay-element').waitFor();
    await drag(o.page, 150, 130, 152, 132);
    await until(() => o.backend.of('confirm_capture').length === 1, 'confirm_capture');
    expect(o.backend.of('confirm_capture')).toEqual([{ x: 100, y: 101, width: 200, height: 80 }]);
    await o.context.close();
  });

  it('a confirmed region rests the view when its answer comes, and the next activation stays', async () => {
    const b = backendFor('instant_save');
    const answer = deferred<null>();
    b.on('confirm_capture', () => answer.promise);
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    const resting = () => o.page.locator('.overlay-root[data-idle]').count();
    await activate(o, 1);
    await drag(o.page, 100, 100, 300, 200);
    await until(() => o.backend.of('confirm_capture').length === 1, 'confirm_capture');
    await roundTrip(o, 0);
    expect(await resting()).toBe(0);  // the overlay is still on the screen until the answer
    answer.resolve(null);
    await roundTrip(o, 0);  // the answer has been handled
    await roundTrip(o);  // and drawn, a few frames (far less than any delay) later
    expect(await resting()).toBe(1);
    // The next capture, at once (an instant save frees the capture with its answer): nothing
    // of the last one ends it, however long it stays.
    await activate(o, 2);
    await o.page.clock.runFor(2000);
    await roundTrip(o, 0);
    expect(await resting()).toBe(0);
    await o.context.close();
  });

  it('a failed confirmation shows the translated error in the hint pill', async () => {
    const b = backendFor('separate_window');
    b.on('confirm_capture', () => {
      throw new Error('E_CAPTURE_BUSY');
    });
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await activate(o, 1);
    await drag(o.page, 100, 100, 300, 250);
    await o.page.locator('.overlay-hint-error').waitFor();
    expect(await o.page.textContent('.overlay-hint-error')).toBe('A capture is already in progress.');
    await o.page.keyboard.press('Escape');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel');
    await o.context.close();
  });

  it('ratio keys lock the drag; the size label shows device pixels with the ratio id', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('separate_window') });
    await activate(o, 1);
    await o.page.keyboard.press('2');
    await o.page.mouse.move(100, 100);
    await o.page.mouse.down();
    await o.page.mouse.move(300, 150, { steps: 4 });
    const label = await o.page.textContent('.overlay-size-label');
    expect(label).toBe('16:9192 × 108');
    expect(await o.page.locator('.orb-on').textContent()).toBe('16:9');
    await o.page.screenshot({ path: '/tmp/lumivane-overlay-drag.png' });
    await o.page.mouse.up();
    await until(() => o.backend.of('confirm_capture').length === 1, 'confirm');
    expect(o.backend.of('confirm_capture')).toEqual([{ x: 100, y: 100, width: 192, height: 108 }]);
    await o.context.close();
  });
});

describe('capture overlay: monitors and video', () => {
  const mon = (x: number, w: number) => ({ name: null, position: { x, y: 0 }, size: { width: w, height: 650 }, scaleFactor: 1 });

  it('with two monitors the bottom bar follows the pointer to the other monitor', async () => {
    const b = backendFor('separate_window');
    b.on('plugin:window|available_monitors', [mon(0, 400), mon(400, 400)]);
    b.on('plugin:window|primary_monitor', mon(0, 400));
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await activate(o, 1);
    const centre = async () => {
      const r = (await o.page.locator('.overlay-bottom').boundingBox())!;
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height)];
    };
    await o.page.waitForFunction(() => (document.querySelector('.overlay-bottom') as HTMLElement).style.left === '200px');
    expect(await centre()).toEqual([200, 650 - 28]);
    await o.page.mouse.move(600, 300);
    await o.page.waitForFunction(() => (document.querySelector('.overlay-bottom') as HTMLElement).style.left === '600px');
    expect(await centre()).toEqual([600, 650 - 28]);
    await o.context.close();
  });

  it('video: a 50 × 50 drag grows to the smallest frame and is handed to the recording frame', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('separate_window') });
    await until(() => o.backend.names().includes('overlay_ready'), 'overlay_ready');
    await o.page.evaluate(() => (window as unknown as { __overlayActivate: (a: unknown, b: unknown, c: number) => void }).__overlayActivate('video', undefined, 3));
    await until(() => o.backend.of('overlay_frame_ready').length > 0, 'frame');
    await drag(o.page, 10, 10, 60, 60);
    await until(() => o.backend.of('start_video_overlay').length === 1, 'start_video_overlay');
    expect(o.backend.of('start_video_overlay')).toEqual([{ rect: { x: 10, y: 10, w: 100, h: 100 }, ratio: null }]);
    expect(o.backend.names()).not.toContain('confirm_capture');
    // Back at rest: the opening frame stays drawn for the next activation.
    expect(await o.page.locator('.overlay-root:not([data-idle])').count()).toBe(0);
    expect(await o.page.locator('.overlay-root[data-idle]').count()).toBe(1);
    await o.context.close();
  });

  it('over the backdrop the page takes the mouse without the snapshot and changes nothing at activation; its frame is reported once it paints the snapshot, the elements follow it', async () => {
    const b = backendFor('separate_window');
    const path = deferred<string>();
    b.on('get_snapshot_path', () => path.promise);
    b.on('elements_under_cursor', { rects: [{ x: 100, y: 100, w: 200, h: 80 }], pending: false });
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await until(() => o.backend.names().includes('overlay_ready'), 'overlay_ready');
    const html = () => o.page.evaluate(() => document.getElementById('root')!.innerHTML.replace(' data-idle=""', ''));
    const background = () => o.page.locator('.overlay-root').evaluate((e) => (e as HTMLElement).style.backgroundImage);
    const atRest = await html();
    expect(await o.page.locator('.overlay-root[data-idle]').count()).toBe(1);
    type Activate = (a: unknown, b: unknown, c: number, d: boolean) => void;
    await o.page.evaluate(() => (window as unknown as { __overlayActivate: Activate }).__overlayActivate(undefined, undefined, 4, true));
    // No frame of the page's clock passes here: the lookup is answered, and nothing is drawn.
    await untilNoFrame(() => o.backend.of('elements_under_cursor').length > 0, 'the element lookup');
    expect(o.backend.of('elements_under_cursor').length).toBe(1);
    await roundTrip(o, 0);  // the answer to the lookup has been handled
    expect(await o.page.locator('.overlay-root:not([data-idle])').count()).toBe(1);
    expect(await html()).toBe(atRest);
    // Frames of the page pass, but none of them paints the snapshot: nothing is reported (the
    // window goes on showing the snapshot in the page's place), and the elements wait.
    await o.page.clock.runFor(FRAME_MS * 4);
    expect(o.backend.of('overlay_frame_ready')).toEqual([]);
    expect(await o.page.locator('.overlay-element').count()).toBe(0);
    expect(await background()).toBe('');
    path.resolve('/cache/sc_preview_4.jpg');
    await until(() => o.backend.of('overlay_frame_ready').some((a) => a.sessionId === 4), 'overlay_frame_ready');
    expect(await background()).toContain('sc_preview_4.jpg');
    await o.page.locator('.overlay-element').waitFor();
    expect(await o.page.locator('.overlay-element').evaluate((e) => [e.style.left, e.style.width])).toEqual(['100px', '200px']);
    expect(o.backend.of('overlay_frame_ready')).toEqual([{ sessionId: 4 }]);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});

describe('in-place bar completion paths', () => {
  it('copy with no annotations sends only the coordinates', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('hybrid') });
    await hybridRegion(o, 100, 100, 400, 350);
    expect(o.backend.of('set_overlay_aot').at(-1)).toEqual({ on: false });
    const mark = o.backend.names().length;
    await o.page.keyboard.press('Control+c');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    expect(after(o, mark)).toEqual(['copy_snapshot_region', 'cancel_capture']);
    expect(o.backend.of('copy_snapshot_region')).toEqual([{ x: 100, y: 100, w: 300, h: 250 }]);
    await o.context.close();
  });

  it('copy with an arrow sends the annotation layer with the region headers', async () => {
    const b = backendFor('hybrid');
    b.on('snapshot_region_dims', [450, 375, 1.5]);
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await hybridRegion(o, 100, 100, 400, 350);
    await o.page.keyboard.press('a');
    await drag(o.page, 150, 150, 300, 250);
    const mark = o.backend.names().length;
    await o.page.keyboard.press('Control+c');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    expect(after(o, mark)).toEqual(['snapshot_region_dims', 'complete_capture_composite', 'cancel_capture']);
    expect(o.backend.of('snapshot_region_dims')).toEqual([{ x: 100, y: 100, w: 300, h: 250 }]);
    const raw = o.backend.rawOf('complete_capture_composite')[0];
    expect(raw.bytes).toBe(450 * 375 * 4);
    expect(raw.headers).toEqual({ 'x-x': '100', 'x-y': '100', 'x-w': '300', 'x-h': '250' });
    await o.context.close();
  });

  it('copy with a blur box sends the composed crop as raw RGBA of its full size', async () => {
    const b = backendFor('hybrid');
    b.on('crop_snapshot_region', '/tmp/crop.png');
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', {
      backend: b,
      fixtures: { '/tmp/crop.png': { svg: desktopSvg(600, 500) } },
    });
    await hybridRegion(o, 100, 100, 400, 350);
    await o.page.keyboard.press('r');
    await drag(o.page, 150, 150, 200, 200);
    await o.page.keyboard.press('m');
    await drag(o.page, 250, 250, 350, 300);
    const mark = o.backend.names().length;
    await o.page.keyboard.press('Control+c');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    expect(after(o, mark)).toEqual(['crop_snapshot_region', 'complete_capture_rgba', 'cancel_capture']);
    const raw = o.backend.rawOf('complete_capture_rgba')[0];
    expect(raw.headers).toEqual({ 'x-width': '600', 'x-height': '500' });
    expect(raw.bytes).toBe(600 * 500 * 4);
    expect(raw.args).toEqual({});
    await o.context.close();
  });

  it('a second copy while the first runs does nothing; a failure shows the translated error and keeps the bar', async () => {
    const b = backendFor('hybrid');
    const gate = deferred<unknown>();
    b.on('copy_snapshot_region', () => gate.promise);
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await hybridRegion(o, 100, 100, 400, 350);
    await o.page.keyboard.press('Control+c');
    await o.page.keyboard.press('Control+c');
    await o.page.locator('.ib-copy').click();
    await until(() => o.backend.of('copy_snapshot_region').length === 1, 'copy');
    gate.reject(new Error('E_CAPTURE_BUSY'));
    await o.page.locator('.inplace-error-toast').waitFor();
    expect(await o.page.textContent('.inplace-error-toast')).toBe('A capture is already in progress.');
    expect(o.backend.of('copy_snapshot_region').length).toBe(1);
    expect(o.backend.names()).not.toContain('cancel_capture');
    expect(await o.page.locator('.inplace-toolbar').count()).toBe(1);
    expect(o.logs.some((l) => l.startsWith('[inplace] copy failed'))).toBe(true);
    await o.context.close();
  });

  it('save cancelled in the dialog keeps the bar and its annotations; a saved path finishes', async () => {
    const b = backendFor('hybrid');
    b.on('crop_snapshot_region', '/tmp/crop.png');
    let answer: string | null = null;
    b.on('save_with_dialog', () => answer);
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b, fixtures: { '/tmp/crop.png': { svg: desktopSvg(300, 250) } } });
    await hybridRegion(o, 100, 100, 400, 350);
    await drag(o.page, 150, 150, 250, 230);
    const mark = o.backend.names().length;
    await o.page.keyboard.press('Control+s');
    await until(() => o.backend.of('save_with_dialog').length === 1, 'save');
    const png = o.backend.of('save_with_dialog')[0].pngBytes as number[];
    expect(png.slice(0, 4)).toEqual([0x89, 0x50, 0x4e, 0x47]);
    await roundTrip(o);  // the empty answer has been handled
    expect(after(o, mark)).toEqual(['crop_snapshot_region', 'save_with_dialog']);
    expect(await o.page.locator('.inplace-toolbar').count()).toBe(1);
    answer = '/home/me/Pictures/Lumivane-1.png';
    await o.page.locator('.ib-save').click();
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    await o.context.close();
  });

  it('expand sends the annotations relative to the region', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('hybrid') });
    await hybridRegion(o, 400, 250, 700, 500);
    await drag(o.page, 500, 300, 560, 350);
    await o.page.keyboard.press('e');
    await until(() => o.backend.of('open_editor_from_inplace').length === 1, 'expand');
    const args = o.backend.of('open_editor_from_inplace')[0];
    expect({ x: args.x, y: args.y, w: args.w, h: args.h }).toEqual({ x: 400, y: 250, w: 300, h: 250 });
    const anns = JSON.parse(args.anns as string);
    expect(anns).toHaveLength(1);
    expect(Object.keys(anns[0])).toEqual(['id', 'color', 'sw', 't', 'x', 'y', 'w', 'h', 'fill']);
    expect(anns[0]).toMatchObject({ t: 'rect', x: 100, y: 50, w: 60, h: 50, color: '#e74c3c', sw: 3, fill: false });
    // The editor has the capture now: the view rests once the call has answered.
    await roundTrip(o, 0);
    await roundTrip(o);
    expect(await o.page.locator('.overlay-root[data-idle]').count()).toBe(1);
    expect(o.backend.names()).not.toContain('cancel_capture');
    await o.context.close();
  });

  it('Esc clears the selection first, then cancels; recognised text can be copied', async () => {
    const b = backendFor('hybrid');
    b.on('ocr_snapshot_region', 'Hello world');
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await hybridRegion(o, 100, 100, 500, 400);
    await drag(o.page, 150, 150, 250, 230);
    await o.page.mouse.click(150, 190); // on the outline: selects it
    await o.page.locator('.ib-danger').waitFor();
    await o.page.keyboard.press('Escape');
    expect(await o.page.locator('.ib-danger').count()).toBe(0);
    expect(o.backend.names()).not.toContain('cancel_capture');
    await o.page.keyboard.press('x');
    await o.page.locator('.ocr-text').waitFor();
    // No room right (500 + 12 + 440 > 788) or left of the region: inside its right edge.
    const box = await o.page.locator('.ocr-dialog').boundingBox();
    expect(box!.x).toBe(500 - 440 - 12);
    await o.page.screenshot({ path: '/tmp/lumivane-inplace-ocr.png' });
    await o.page.locator('.ocr-text').fill('Hello edited');
    await o.page.keyboard.press('Control+Enter');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    expect(o.backend.of('copy_text_to_clipboard')).toEqual([{ text: 'Hello edited' }]);
    expect(o.backend.of('ocr_snapshot_region')).toEqual([{ x: 100, y: 100, w: 400, h: 300 }]);
    await o.context.close();
  });

  it('keys typed into the colour field stay in the field; Esc leaves the field first, then cancels', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('hybrid') });
    await hybridRegion(o, 100, 100, 400, 300);
    await o.page.locator('.ib-rainbow').click();
    await o.page.locator('.cp-hex').click();
    await o.page.keyboard.press('Control+a');
    await o.page.keyboard.type('1a2b3c');
    await o.page.keyboard.press('Backspace');
    await o.page.keyboard.type('d');
    await o.page.keyboard.press('e');
    await o.page.keyboard.press('Enter');
    expect((await o.page.inputValue('.cp-hex')).replace(/^#/, '')).toBe('1a2b3de');
    // No tool switched (1, a, 2, b, 3, c, d), no expansion (e), the bar is still up.
    expect(await o.page.locator('.ib-tool.ib-on').getAttribute('data-tool')).toBe('rect');
    expect(o.backend.names()).not.toContain('open_editor_from_inplace');
    await o.page.keyboard.press('Escape');
    expect(await o.page.evaluate(() => document.activeElement?.className)).not.toBe('cp-hex');
    expect(o.backend.names()).not.toContain('cancel_capture');
    expect(await o.page.locator('.inplace-toolbar').count()).toBe(1);
    await o.page.keyboard.press('Escape');
    await until(() => o.backend.names().includes('cancel_capture'), 'cancel_capture');
    await o.context.close();
  });

  it.each([
    ['1920 px, region at the right edge, Delete showing', 1920, 1080, [1700, 100, 1900, 300]],
    ['800 px wide window', 800, 650, [600, 100, 780, 300]],
    ['region at the bottom right corner', 1280, 720, [1000, 500, 1270, 710]],
  ] as const)('the in-place bar lies wholly on the monitor: %s', async (_name, width, height, [x0, y0, x1, y1]) => {
    const b = backendFor('hybrid');
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b, viewport: { width, height } });
    await hybridRegion(o, x0, y0, x1, y1);
    await drag(o.page, x0 + 20, y0 + 20, x0 + 80, y0 + 80);
    await o.page.mouse.click(x0 + 20, y0 + 50); // selects the rectangle: Delete shows
    await o.page.locator('.ib-danger').waitFor();
    await untilPage(o.page, () => true, 'a frame');
    for (const sel of ['.inplace-toolbar', '.ib-cancel', '.ib-danger', '.inplace-dim-badge']) {
      const box = (await o.page.locator(sel).boundingBox())!;
      expect(box.x, sel).toBeGreaterThanOrEqual(0);
      expect(box.y, sel).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width, sel).toBeLessThanOrEqual(width);
      expect(box.y + box.height, sel).toBeLessThanOrEqual(height);
    }
    await o.context.close();
  });

  it('a failure without a text names what failed, translated', async () => {
    const b = backendFor('hybrid');
    b.on('copy_snapshot_region', () => {
      throw '';
    });
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: b });
    await hybridRegion(o, 100, 100, 400, 350);
    await o.page.locator('.ib-copy').click();
    await o.page.locator('.inplace-error-toast').waitFor();
    expect(await o.page.textContent('.inplace-error-toast')).toBe('Copy failed');
    await o.context.close();
  });

  it('the options box follows the tool; the colour, width and fill chosen there reach the annotation; undo and redo follow the history', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('hybrid') });
    await hybridRegion(o, 400, 250, 700, 500);
    const colours = ['*Color', 'Color', 'Color', 'Color', 'Color', 'Custom color', '|', 'Thickness'];
    const cases: [string, string[]][] = [
      ['blur', ['Blur Low (block 8px)', '*Blur Mid (block 16px)', 'Blur High (block 32px)']],
      ['number', ['Next number starts at 1', '|', ...colours]],
      ['text', [...colours, '|', 'Font']],
      ['arrow', colours],
      ['rect', [...colours, '|', '*Outline only', 'Fill']],
    ];
    for (const [tool, controls] of cases) {
      await o.page.click(`.ib-tool[data-tool=${tool}]`);
      expect(await barControls(o.page, '.inplace-bar-options'), tool).toEqual(controls);
    }
    const undo = o.page.locator('.inplace-bar-main [data-tip="Undo (Ctrl+Z)"]');
    const redo = o.page.locator('.inplace-bar-main [data-tip="Redo (Ctrl+Y)"]');
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([true, true]);
    await o.page.click('.inplace-bar-options [data-tip="Fill"]');
    await o.page.selectOption('.ib-select', '8');
    await o.page.click('.ib-swatch >> nth=2');
    expect(await barControls(o.page, '.inplace-bar-options')).toEqual(['Color', 'Color', '*Color', 'Color', 'Color', 'Custom color', '|', 'Thickness', '|', 'Outline only', '*Fill']);
    await drag(o.page, 500, 300, 560, 350);
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([false, true]);
    await undo.click();
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([true, false]);
    await redo.click();
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([false, true]);
    await o.page.keyboard.press('e');
    await until(() => o.backend.of('open_editor_from_inplace').length === 1, 'expand');
    const anns = JSON.parse(o.backend.of('open_editor_from_inplace')[0].anns as string);
    expect(anns).toHaveLength(1);
    expect(anns[0]).toMatchObject({ t: 'rect', x: 100, y: 50, w: 60, h: 50, color: '#2ecc71', sw: 8, fill: true });
    await o.context.close();
  });

  it('screenshot of the in-place bar with annotations', async () => {
    const o = await openAnnotPage(env.browser, env.base, '?mode=overlay', { backend: backendFor('hybrid') });
    await hybridRegion(o, 80, 60, 600, 420);
    await drag(o.page, 100, 100, 300, 220);
    await o.page.keyboard.press('a');
    await drag(o.page, 420, 330, 330, 250);
    await o.page.keyboard.press('n');
    await o.page.mouse.click(450, 150);
    await o.page.mouse.click(500, 200);
    await o.page.keyboard.press('m');
    await drag(o.page, 640 - 540, 250, 300, 300);
    await o.page.keyboard.press('h');
    await o.page.mouse.move(350, 380);
    await o.page.mouse.down();
    for (let i = 0; i <= 10; i++) await o.page.mouse.move(350 + i * 20, 380 - (i % 2) * 4);
    await o.page.mouse.up();
    await o.page.keyboard.press('r');
    await o.page.mouse.click(100, 160); // select the rectangle by its outline
    await o.page.clock.runFor(100); // frames paint the canvas
    await o.page.screenshot({ path: '/tmp/lumivane-inplace.png' });
    expect(o.errors).toEqual([]);
    // Editing alone never calls the native side (beyond asking which fonts it has).
    expect(o.backend.names().filter((n) => !['overlay_ready', 'overlay_alive', 'get_snapshot_path', 'get_settings', 'set_overlay_aot', 'overlay_frame_ready', 'elements_under_cursor', 'installed_font_family'].includes(n) && !n.startsWith('plugin:window|'))).toEqual([]);
    await o.context.close();
  });
});
