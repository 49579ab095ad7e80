import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { deferred } from './annotate';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const HIT = { hwnd: 77, title: 'Long document', x: 100, y: 80, w: 500, h: 400, scroll: { x: 120, y: 140, w: 300, h: 260 } };
const MONITOR = { name: 'M1', position: { x: 0, y: 0 }, size: { width: 800, height: 650 }, scaleFactor: 1 };

/** A call over the bridge and back: whatever the page did before it has been done. */
async function roundTrip(page: Page) {
  await page.evaluate(() => (window as unknown as { lumivane: { invoke: (c: string) => Promise<unknown> } }).lumivane.invoke('test_round_trip'));
}

function pickerBackend(hit: unknown = HIT) {
  return new FakeBackend()
    .on('window_under_cursor', hit)
    .on('plugin:window|available_monitors', [MONITOR])
    .on('plugin:window|primary_monitor', MONITOR);
}

describe('scroll progress page', () => {
  it('counts the frames the capture reports', async () => {
    const o = await openPage(env.browser, env.base, '?mode=scroll-progress');
    await o.page.locator('.scroll-progress-line').waitFor();
    expect(await o.page.textContent('.scroll-progress-line')).toBe('Scroll capturing…');
    expect(await o.page.textContent('.scroll-progress-hint')).toBe('Esc/Enter = save captured so far');
    await o.deliver('scroll-progress', 3);
    await o.page.waitForFunction(() => document.querySelector('.scroll-progress-line')?.textContent === 'Scroll capturing · 3 shots');
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });
});

describe('scroll picker page', () => {
  it('highlights the scroll area under the mouse and a click captures it', async () => {
    const backend = pickerBackend();
    const answer = deferred<null>();
    backend.on('start_scroll_capture', () => answer.promise);
    const o = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
    const { page } = o;
    await until(() => backend.of('window_under_cursor').length === 1, 'the first hit request');
    await page.locator('.scroll-picker-label').waitFor();
    expect(await page.textContent('.scroll-picker-label')).toBe('Long document — scroll area');
    expect(await page.locator('.scroll-picker-window').count()).toBe(1);
    expect(await page.textContent('.scroll-picker-hint')).toContain('Tab = area↔whole window');
    await page.mouse.move(200, 200);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => backend.of('start_scroll_capture').length === 1, 'start');
    expect(backend.of('start_scroll_capture')[0]).toEqual({ hwnd: 77, region: HIT.scroll, autoTrim: true });
    // The native side closes the picker once it has the call; the page never closes it before
    // the answer (its window's going could take the call along), and clicks start nothing more.
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(500);
    await roundTrip(page);
    expect(backend.names()).not.toContain('plugin:window|close');
    expect(backend.of('start_scroll_capture')).toHaveLength(1);
    answer.resolve(null);
    await until(() => backend.names().includes('plugin:window|close'), 'close after the answer');
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });

  it('Tab then click takes the whole window without trimming', async () => {
    const backend = pickerBackend();
    const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
    await page.locator('.scroll-picker-label').waitFor();
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.querySelector('.scroll-picker-label')?.textContent === 'Long document — whole window');
    await page.mouse.click(200, 200);
    await until(() => backend.of('start_scroll_capture').length === 1, 'start');
    expect(backend.of('start_scroll_capture')[0]).toEqual({ hwnd: 77, region: null, autoTrim: false });
    await context.close();
  });

  it('a drag starts with the dragged area; one from the desktop closes', async () => {
    const backend = pickerBackend();
    const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
    await page.locator('.scroll-picker-label').waitFor();
    await page.mouse.move(150, 160);
    await page.mouse.down();
    await page.mouse.move(155, 165);
    expect(await page.locator('.scroll-picker-drag').count()).toBe(0);
    await page.mouse.move(350, 300);
    await page.locator('.scroll-picker-drag').waitFor();
    await page.mouse.up();
    await until(() => backend.of('start_scroll_capture').length === 1, 'start');
    expect(backend.of('start_scroll_capture')[0]).toEqual({ hwnd: 77, region: { x: 150, y: 160, w: 200, h: 140 }, autoTrim: true });
    await context.close();

    const nothing = pickerBackend(null);
    const o = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend: nothing });
    await until(() => nothing.of('window_under_cursor').length === 1, 'hit');
    await o.page.mouse.move(10, 10);
    await o.page.mouse.down();
    await o.page.mouse.move(60, 60);
    await o.page.mouse.up();
    await until(() => nothing.names().includes('plugin:window|close'), 'close');
    expect(nothing.of('start_scroll_capture')).toEqual([]);
    await o.context.close();
  });

  it('paints the frozen screen beneath itself once the picture is decoded, and nothing without one', async () => {
    const backend = pickerBackend().on('get_snapshot_picture', '/cache/sc_preview_2.png');
    const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
    await page.locator('.scroll-picker[data-frozen]').waitFor();
    const bg = await page.evaluate(() => (document.querySelector('.scroll-picker') as HTMLElement).style.backgroundImage);
    expect(bg).toContain(encodeURIComponent('/cache/sc_preview_2.png'));
    expect(bg).toContain('linear-gradient');
    await context.close();

    const none = pickerBackend().on('get_snapshot_picture', () => {
      throw new Error('no snapshot');
    });
    const o = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend: none });
    await o.page.locator('.scroll-picker-label').waitFor();
    await until(() => none.of('get_snapshot_picture').length === 1, 'the picture asked for');
    await roundTrip(o.page);
    expect(await o.page.locator('.scroll-picker[data-frozen]').count()).toBe(0);
    await o.context.close();
  });

  it('asks for the hit at most every 40 ms and never while one is in flight', async () => {
    const backend = pickerBackend();
    const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
    await page.locator('.scroll-picker-label').waitFor();
    await page.mouse.move(200, 200);
    await page.mouse.move(210, 210);
    expect(backend.of('window_under_cursor')).toHaveLength(1);
    await page.clock.runFor(40);
    await page.mouse.move(220, 220);
    await until(() => backend.of('window_under_cursor').length === 2, 'second hit request');
    await context.close();
  });

  it('Esc and a right click close it', async () => {
    for (const act of ['esc', 'right'] as const) {
      const backend = pickerBackend();
      const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
      await page.locator('.scroll-picker-label').waitFor();
      if (act === 'esc') await page.keyboard.press('Escape');
      else await page.mouse.click(200, 200, { button: 'right' });
      await until(() => backend.names().includes('plugin:window|close'), `close by ${act}`);
      expect(backend.of('start_scroll_capture')).toEqual([]);
      await context.close();
    }
  });
});

describe('scroll picker focus', () => {
  it('closes once the focus stays away, not when a shortcut takes the keyboard for a moment', async () => {
    for (const back of [false, true]) {
      const backend = pickerBackend();
      const { page, context } = await openPage(env.browser, env.base, '?mode=scroll-picker', { backend });
      await page.locator('.scroll-picker-label').waitFor();
      await page.evaluate(() => {
        document.hasFocus = () => false;
        window.dispatchEvent(new Event('blur'));
      });
      await page.clock.runFor(999);
      if (back) {
        await page.evaluate(() => {
          document.hasFocus = () => true;
          window.dispatchEvent(new Event('focus'));
        });
        await page.clock.runFor(2000);
        await page.evaluate(() => 1);
        expect(backend.names()).not.toContain('plugin:window|close');
      } else {
        expect(backend.names()).not.toContain('plugin:window|close');
        await page.clock.runFor(1);
        await until(() => backend.names().includes('plugin:window|close'), 'close after the focus stayed away');
      }
      await context.close();
    }
  });
});

describe('window picker page', () => {
  const items = [
    { hwnd: 1, title: 'Select a window to capture', width: 720, height: 520, app: null },
    { hwnd: 2, title: 'notes.txt — Editor', width: 800, height: 600, app: 'Editor' },
    { hwnd: 3, title: 'Terminal', width: 640, height: 480, app: null },
  ];

  it('lists the other windows and captures the one chosen', async () => {
    const backend = new FakeBackend().on('list_windows', items);
    const { page, context } = await openPage(env.browser, env.base, '?mode=window-picker', { backend });
    await page.locator('.window-picker-item').first().waitFor();
    expect(await page.locator('.window-picker-item').count()).toBe(2);
    expect(await page.textContent('h1')).toBe('Select a window to capture');
    expect(await page.locator('.window-picker-item').first().textContent()).toBe('Editornotes.txt — Editor800 × 600');
    expect(backend.of('plugin:window|set_title')).toEqual([{ value: 'Select a window to capture' }]);
    await page.locator('.window-picker-item').nth(1).click();
    await until(() => backend.names().includes('plugin:window|close'), 'close');
    expect(backend.of('capture_window')).toEqual([{ hwnd: 3 }]);
    await context.close();
  });

  it('a failed choice shows its text and the items stay usable', async () => {
    const backend = new FakeBackend().on('list_windows', items).on('capture_window', () => {
      throw new Error('E_CAPTURE_BUSY');
    });
    const { page, context } = await openPage(env.browser, env.base, '?mode=window-picker', { backend });
    await page.locator('.window-picker-item').first().click();
    await page.locator('.window-picker-error').waitFor();
    expect(await page.textContent('.window-picker-error')).toBe('A capture is already in progress.');
    expect(await page.locator('.window-picker-item').first().isDisabled()).toBe(false);
    expect(backend.names()).not.toContain('plugin:window|close');
    await context.close();
  });

  it('for a scrolling capture it starts, and closes only once the call has answered (here refused)', async () => {
    const answer = deferred<null>();
    const backend = new FakeBackend().on('list_windows', items).on('start_scroll_capture', () => answer.promise);
    const { page, context } = await openPage(env.browser, env.base, '?mode=window-picker&for=scroll', { backend });
    expect(await page.textContent('h1')).toBe('스크롤 캡처할 창 선택');
    await page.locator('.window-picker-item').first().click();
    await until(() => backend.of('start_scroll_capture').length === 1, 'start');
    expect(backend.of('start_scroll_capture')[0]).toEqual({ hwnd: 2 });
    await page.clock.runFor(500);
    await roundTrip(page);
    expect(backend.names()).not.toContain('plugin:window|close');
    answer.reject(new Error('E_CAPTURE_BUSY'));
    await until(() => backend.names().includes('plugin:window|close'), 'close after the answer');
    await context.close();
  });

  it('an empty list says so; Esc closes', async () => {
    const backend = new FakeBackend().on('list_windows', []);
    const { page, context } = await openPage(env.browser, env.base, '?mode=window-picker&for=video', { backend });
    await page.locator('.window-picker-empty').waitFor();
    expect(await page.textContent('.window-picker-empty')).toBe('No capturable windows.');
    expect(await page.textContent('h1')).toBe('Select a window to record');
    await page.keyboard.press('Escape');
    await until(() => backend.names().includes('plugin:window|close'), 'close');
    await context.close();
  });
});
