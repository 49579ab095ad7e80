import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';
import { AsyncBackend, FRAME_MS, deferred, openAnnotPage } from './annotate';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

describe('toast page', () => {
  it('its first-paint report, on which its window comes on screen, waits for its text', async () => {
    const data = deferred<unknown>();
    const backend = new AsyncBackend().on('get_toast_data', () => data.promise);
    const o = await openAnnotPage(env.browser, env.base, '?mode=toast', { backend });
    await o.page.waitForFunction(() => window.__lumivanePainted !== undefined);
    await o.page.evaluate(() => {
      const w = window as unknown as { __shownAt: string | null };
      w.__shownAt = null;
      void window.__lumivanePainted!.then(() => {
        w.__shownAt = document.querySelector('.toast-text')?.textContent ?? '(empty)';
      });
    });
    const shownAt = () => o.page.evaluate(() => (window as unknown as { __shownAt: string | null }).__shownAt);
    // Frames pass while the data is on its way: no report.
    await until(() => backend.names().includes('get_toast_data'), 'get_toast_data');
    await o.page.clock.runFor(FRAME_MS * 6);
    expect(await shownAt()).toBe(null);
    data.resolve({ kind: 'copy', path: '' });
    for (let i = 0; i < 200 && (await shownAt()) === null; i++) await o.page.clock.runFor(FRAME_MS);
    expect(await shownAt()).toBe('Copied');
    await o.context.close();
  });

  it('fades at 2.5 s and closes at 3.2 s; a refresh restarts both timers', async () => {
    const backend = new FakeBackend().on('get_toast_data', { kind: 'copy', path: '' });
    const T0 = Date.UTC(2025, 0, 1);
    const o = await openPage(env.browser, env.base, '?mode=toast', { backend, clockTime: T0 });
    const { page } = o;
    await page.locator('.toast-text').waitFor();
    expect(await page.textContent('.toast-text')).toBe('Copied');
    expect(await page.locator('.toast-btn').count()).toBe(0);
    expect(o.cspErrors).toEqual([]);

    await page.clock.runFor(2_000);
    await o.deliver('toast-refresh', { kind: 'error', path: 'E_CAPTURE_BUSY' });
    await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === 'A capture is already in progress.');
    await page.clock.runFor(2_400);
    expect(await page.locator('.toast-root.is-fading').count()).toBe(0);
    expect(backend.of('close_toast')).toHaveLength(0);
    await page.clock.runFor(200);
    await page.locator('.toast-root.is-fading').waitFor();
    await page.clock.runFor(500);
    expect(backend.of('close_toast')).toHaveLength(0);
    await page.clock.runFor(200);
    await until(() => backend.of('close_toast').length === 1, 'close_toast');
    await o.context.close();
  });

  it.each([
    [{ kind: 'error', path: '' }, 'Save failed'],
    [{ kind: 'error', path: 'disk full' }, 'disk full'],
    [{ kind: 'error', path: 'E_SCROLL_WGC_FAIL' }, "This window can't be captured."],
  ])('error toast %j reads %s', async (data, text) => {
    const o = await openPage(env.browser, env.base, '?mode=toast', { backend: new FakeBackend().on('get_toast_data', data) });
    await o.page.locator('.toast-error .toast-text').waitFor();
    expect(await o.page.textContent('.toast-text')).toBe(text);
    await o.context.close();
  });

  it('a saved file shows its name only and reveals it', async () => {
    const path = 'C:\\Users\\me\\Pictures\\Lumivane-20250101-120000.png';
    const backend = new FakeBackend().on('get_toast_data', { kind: 'saved', path });
    const o = await openPage(env.browser, env.base, '?mode=toast', { backend });
    await o.page.locator('.toast-btn').waitFor();
    expect(await o.page.textContent('.toast-text')).toBe('Capture complete — Lumivane-20250101-120000.png');
    expect(await o.page.textContent('.toast-btn')).toBe('Open folder');
    await o.page.click('.toast-btn');
    await until(() => backend.of('close_toast').length === 1, 'close after reveal');
    expect(backend.of('open_folder')).toEqual([{ path }]);
    await o.context.close();
  });

  // The toast windows' sizes (a save 380 x 72, a save with a warning 440 x 120): all the text
  // is shown, the file's whole name and every word of a warning, in both languages.
  it.each([
    ['en', 'saved', 380, 72],
    ['ko', 'saved', 380, 72],
    ['en', 'save_partial_unverified', 440, 120],
    ['ko', 'save_partial_unverified', 440, 120],
    ['en', 'save_unverified', 440, 120],
    ['ko', 'save_partial', 440, 120],
  ])('a %s %s toast shows all its text in its %ix%i window', async (lang, kind, width, height) => {
    const path = '/home/me/Pictures/Lumivane-20261217-193721.png';
    const o = await openPage(env.browser, env.base, '?mode=toast', {
      backend: new FakeBackend().on('get_toast_data', { kind, path }),
      storage: { lumivane_lang: lang },
      context: { viewport: { width, height } },
    });
    await o.page.locator('.toast-btn').waitFor();
    const m = await o.page.evaluate(() => {
      const t = document.querySelector('.toast-text') as HTMLElement;
      const b = (document.querySelector('.toast-box') as HTMLElement).getBoundingClientRect();
      return {
        text: t.textContent ?? '',
        fits: t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight && b.bottom <= innerHeight && b.right <= innerWidth,
      };
    });
    expect(m.text).toContain('Lumivane-20261217-193721.png');
    expect(m.fits).toBe(true);
    await o.context.close();
  });

  it('draws nothing until it has data', async () => {
    const o = await openPage(env.browser, env.base, '?mode=toast', { backend: new FakeBackend().on('get_toast_data', null) });
    await until(() => o.backend.of('get_toast_data').length === 1, `get_toast_data ${JSON.stringify(o.backend.calls)} ${o.console.join(' | ')}`);
    expect(await o.page.locator('#root').innerHTML()).toBe('');
    await o.context.close();
  });
});

describe('language detection in a new window', () => {
  it.each([
    [{ lumivane_lang: 'en' }, 'ko-KR', 'Copied'],
    [{}, 'ja-JP', 'Copied'],
    [{}, 'ko-KR', '복사됨'],
    [{ lumivane_lang: 'ko' }, 'en-US', '복사됨'],
  ])('storage %j, browser %s → %s', async (storage, locale, text) => {
    const o = await openPage(env.browser, env.base, '?mode=toast', {
      backend: new FakeBackend().on('get_toast_data', { kind: 'copy', path: '' }),
      storage,
      context: { locale },
    });
    await o.page.locator('.toast-text').waitFor();
    expect(await o.page.textContent('.toast-text')).toBe(text);
    const stored = await o.page.evaluate(() => localStorage.getItem('lumivane_lang'));
    expect(stored).toBe(text === 'Copied' ? 'en' : 'ko');
    await o.context.close();
  });
});

describe('flash page', () => {
  it('is one frame with a white border that takes no input', async () => {
    const o = await openPage(env.browser, env.base, '?mode=flash');
    const style = await o.page.locator('.flash-frame').evaluate((el) => {
      const s = getComputedStyle(el);
      return { border: s.borderTopWidth, color: s.borderTopColor, pe: s.pointerEvents, anim: s.animationDuration };
    });
    expect(style).toEqual({ border: '10px', color: 'rgb(255, 255, 255)', pe: 'none', anim: '0.2s' });
    expect(o.backend.calls).toEqual([]);
    await o.context.close();
  });
});

// A page that asks for its state and then follows the state's events: an answer that comes
// after a newer event (the two travel apart) is older news.
describe('an answer older than an event', () => {
  it.each([
    {
      mode: 'ocr_result',
      question: 'get_ocr_result_data',
      event: 'ocr-result-update',
      stale: { status: 'busy', text: '' },
      fresh: { status: 'done', text: 'revenue' },
      shown: { selector: '.ocr-window-text', prop: 'value' },
      expected: 'revenue',
    },
    {
      mode: 'toast',
      question: 'get_toast_data',
      event: 'toast-refresh',
      stale: { kind: 'copy', path: '' },
      fresh: { kind: 'error', path: 'E_CAPTURE_BUSY' },
      shown: { selector: '.toast-text', prop: 'textContent' },
      expected: 'A capture is already in progress.',
    },
  ])('$mode keeps the event over the answer', async ({ mode, question, event, stale, fresh, shown, expected }) => {
    const answer = deferred<unknown>();
    const backend = new FakeBackend().on(question, () => answer.promise);
    const o = await openPage(env.browser, env.base, `?mode=${mode}`, { backend });
    await until(() => backend.of(question).length === 1, question);
    await o.deliver(event, fresh);
    const read = (w: { selector: string; prop: string }) =>
      (document.querySelector(w.selector) as unknown as Record<string, unknown> | null)?.[w.prop] ?? null;
    await o.page.waitForFunction(
      ({ w, text }) => (document.querySelector(w.selector) as unknown as Record<string, unknown> | null)?.[w.prop] === text,
      { w: shown, text: expected },
    );
    answer.resolve(stale);
    // The answer goes out before the next message to the page, and what it changes is drawn
    // by the time two of the page's tasks have passed.
    await new Promise((r) => setImmediate(r));
    for (let i = 0; i < 2; i++)
      await o.page.evaluate(
        () =>
          new Promise((r) => {
            const c = new MessageChannel();
            c.port1.onmessage = () => r(null);
            c.port2.postMessage(0);
          }),
      );
    expect(await o.page.evaluate(read, shown)).toBe(expected);
    await o.context.close();
  });
});

describe('text-recognition result page', () => {
  it('follows updates, enables Copy only for non-blank text and copies the edited text', async () => {
    const backend = new FakeBackend().on('get_ocr_result_data', { status: 'busy', text: '' });
    const o = await openPage(env.browser, env.base, '?mode=ocr_result', { backend });
    const { page } = o;
    await page.locator('.ocr-window-busy').waitFor();
    expect(await page.textContent('.ocr-window-busy')).toBe('Recognizing text...');
    await until(() => backend.of('plugin:window|set_title').length > 0, 'title');
    expect(backend.of('plugin:window|set_title')[0]).toEqual({ value: 'Extract text' });

    await o.deliver('ocr-result-update', { status: 'error', text: 'engine missing' });
    await page.locator('.ocr-window-error').waitFor();
    expect(await page.textContent('.ocr-window-error')).toBe('Recognition failed: engine missing');

    await o.deliver('ocr-result-update', { status: 'done', text: '  \n ' });
    await page.locator('.ocr-window-text').waitFor();
    expect(await page.isDisabled('.ocr-window-copy')).toBe(true);
    await page.keyboard.press('Control+Enter');
    expect(backend.of('copy_text_to_clipboard')).toHaveLength(0);
    expect(await page.textContent('.ocr-window-count')).toBe('4 chars · edit before copying');

    await o.deliver('ocr-result-update', { status: 'done', text: '안녕 hello' });
    await page.waitForFunction(() => (document.querySelector('.ocr-window-text') as HTMLTextAreaElement).value === '안녕 hello');
    // The text area takes the focus on the next frame.
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.activeElement?.classList.contains('ocr-window-text'));
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    expect(await page.textContent('.ocr-window-count')).toBe('9 chars · edit before copying');
    expect(await page.isDisabled('.ocr-window-copy')).toBe(false);
    await page.keyboard.press('Control+Enter');
    await until(() => backend.of('plugin:window|close').length === 1, 'window closes');
    expect(backend.of('copy_text_to_clipboard')).toEqual([{ text: '안녕 hello!' }]);
    const order = backend.names().filter((n) => ['copy_text_to_clipboard', 'close_editor', 'plugin:window|close'].includes(n));
    expect(order).toEqual(['copy_text_to_clipboard', 'close_editor', 'plugin:window|close']);
    await o.context.close();
  });

  it('a failed copy keeps the window open with the text', async () => {
    const backend = new FakeBackend()
      .on('get_ocr_result_data', { status: 'done', text: 'abc' })
      .on('copy_text_to_clipboard', () => {
        throw new Error('clipboard busy');
      });
    const o = await openPage(env.browser, env.base, '?mode=ocr_result', { backend });
    await o.page.locator('.ocr-window-text').waitFor();
    await o.page.click('.ocr-window-copy');
    await until(() => backend.of('copy_text_to_clipboard').length === 1, 'copy');
    await o.page.clock.runFor(100);
    expect(backend.of('close_editor')).toHaveLength(0);
    expect(backend.of('plugin:window|close')).toHaveLength(0);
    expect(await o.page.inputValue('.ocr-window-text')).toBe('abc');
    await o.page.keyboard.press('Escape');
    await until(() => backend.of('plugin:window|close').length === 1, 'Esc closes');
    await o.context.close();
  });
});
