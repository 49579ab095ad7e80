// The main window's first frame comes with the HTML answer, and the page takes it over.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';
import { FRAME_MS } from './annotate';
import { realSettings } from '../fixtures/settings';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

/** None of the page's own scripts arrive: what shows is the HTML's doing alone. */
async function withoutPageScripts(page: Page) {
  await page.route('**/assets/*.js', (r) => r.abort());
}

/** The HTML answer without the frames and their script: the page renders from nothing. */
async function withoutFrame(page: Page) {
  await page.route(
    (url) => url.pathname === '/',
    async (route) => {
      const res = await route.fetch();
      const html = await res.text();
      const body = html.replace(/(<div id="root"><\/div>)\s*(<template data-first-frame[\s\S]*?<\/template>\s*)+<script>[\s\S]*?<\/script>/, '$1');
      if (body === html) throw new Error('no first frames after the root');
      await route.fulfill({ response: res, body });
    },
  );
}

/** Answers nothing: the page stays at its first render. */
class SilentBackend extends FakeBackend {
  override answer(cmd: string, args: Record<string, unknown>) {
    this.calls.push({ cmd, args });
    return { ok: true as const, value: new Promise<never>(() => {}) };
  }
}

const KO = '무엇을 캡처하시겠어요?';
const EN = 'What would you like to capture?';

const STARTS = [
  { locale: 'en-US', stored: undefined, colorScheme: 'light', question: EN, key: 'en-light' },
  { locale: 'ko-KR', stored: undefined, colorScheme: 'dark', question: KO, key: 'ko-dark' },
  { locale: 'en-US', stored: 'ko', colorScheme: 'light', question: KO, key: 'ko-light' },
  { locale: 'ko-KR', stored: 'en', colorScheme: 'dark', question: EN, key: 'en-dark' },
] as const;

describe('main window first frame', () => {
  it.each(STARTS)(
    'comes with the HTML in the page language and theme and is the page first render: $locale, stored $stored, $colorScheme',
    async ({ locale, stored, colorScheme, question, key }) => {
      const open = (prepare: (page: Page) => Promise<void>, backend?: FakeBackend) =>
        openPage(env.browser, env.base, '', {
          context: { locale, colorScheme },
          storage: stored ? { lumivane_lang: stored } : undefined,
          backend,
          prepare,
        });

      const bare = await open(withoutPageScripts);
      await bare.page.locator('.ms-question').waitFor();
      expect(await bare.page.textContent('.ms-question')).toBe(question);
      expect(await bare.page.getAttribute('#root', 'data-first-frame')).toBe(key);
      expect(await bare.page.getAttribute('.ms-logo', 'data-tone')).toBe(colorScheme);
      expect(await bare.page.evaluate(() => document.querySelectorAll('template').length)).toBe(0);
      // Made by the HTML: the native side finds it even when the document loads before the page's scripts run,
      // and settled when they cannot load, so nothing waits for a page that will not come.
      expect(await bare.page.evaluate(() => window.__lumivanePainted instanceof Promise)).toBe(true);
      expect(await bare.page.evaluate(() => window.__lumivanePainted!.then(() => 'settled'))).toBe('settled');
      expect(bare.cspErrors).toEqual([]);
      const frame = await bare.page.innerHTML('#root');
      await bare.context.close();

      // The page's own first render, made with no frame to take over and no native answer.
      const fresh = await open(withoutFrame, new SilentBackend());
      await fresh.page.locator('.ms-question').waitFor();
      expect(await fresh.page.getAttribute('#root', 'data-first-frame')).toBe(null);
      expect(await fresh.page.innerHTML('#root')).toBe(frame);
      await fresh.context.close();
    },
  );

  it('is taken over by the page: the same elements, no mismatch, working as before', async () => {
    const errors: string[] = [];
    const backend = new FakeBackend().on('get_settings', realSettings({ language: 'en', theme: 'light', onboarding_completed: true }));
    const o = await openPage(env.browser, env.base, '', {
      backend,
      prepare: async (page) => {
        page.on('console', (m) => {
          if (m.type() === 'error' || m.type() === 'warning') errors.push(m.text());
        });
        page.on('pageerror', (e) => errors.push(e.message));
        // The frame's root element as the HTML's script put it there.
        await page.addInitScript(() => {
          new MutationObserver((_, obs) => {
            const el = document.querySelector('#root > .ms-root');
            if (!el) return;
            (window as unknown as { __frameRoot: Element }).__frameRoot = el;
            obs.disconnect();
          }).observe(document, { childList: true, subtree: true });
        });
      },
    });
    const { page } = o;
    // The settings' answer reaches the view: its shortcut hints appear in the cards.
    await page.locator('[data-card=region] .ms-card-hint').waitFor();
    expect(await page.textContent('[data-card=region] .ms-card-hint')).toBe('Ctrl + Alt + C');
    expect(
      await page.evaluate(() => (window as unknown as { __frameRoot?: Element }).__frameRoot === document.querySelector('#root > .ms-root')),
    ).toBe(true);

    await page.click('.ms-mode:nth-child(2)');
    await page.waitForFunction(() => document.querySelectorAll('.ms-card').length === 3);
    await page.click('[data-card=region]');
    await until(() => backend.of('start_capture_from_main').length === 1, 'start_capture_from_main');
    expect(backend.of('start_capture_from_main')[0]).toEqual({ kind: 'video_region' });

    // The first-paint report still comes, frames after the first commit.
    await page.evaluate(() => {
      const w = window as unknown as { __painted: boolean };
      w.__painted = false;
      void window.__lumivanePainted!.then(() => {
        w.__painted = true;
      });
    });
    const painted = () => page.evaluate(() => (window as unknown as { __painted: boolean }).__painted);
    for (let i = 0; i < 200 && !(await painted()); i++) await page.clock.runFor(FRAME_MS);
    expect(await painted()).toBe(true);
    expect(errors).toEqual([]);
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });

  it.each(['?mode=overlay', '?mode=toast', '?mode=editor', '?mode=archive'])('is not in the %s window', async (search) => {
    const o = await openPage(env.browser, env.base, search, { prepare: withoutPageScripts });
    await o.page.waitForLoadState('load');
    expect(await o.page.evaluate(() => document.getElementById('root')!.childNodes.length)).toBe(0);
    expect(await o.page.getAttribute('#root', 'data-first-frame')).toBe(null);
    expect(await o.page.evaluate(() => document.querySelectorAll('template').length)).toBe(0);
    // The window's page could not load: its paint promise is settled, not left for the native side to wait on.
    expect(await o.page.evaluate(() => window.__lumivanePainted!.then(() => 'settled'))).toBe('settled');
    await o.context.close();
  });
});

describe('page start', () => {
  // The main window lays out and paints its first frame before any of the page's scripts is
  // compiled; every other window fetches its scripts while its document is still loading.
  it.each([
    ['', 'complete'],
    ['?mode=overlay', 'not complete'],
    ['?mode=editor', 'not complete'],
    ['?mode=archive', 'not complete'],
  ])('asks for the page scripts in the %s window when the document is %s', async (search, expected) => {
    // Whether the document had loaded when each of the page's module preloads was asked for.
    const o = await openPage(env.browser, env.base, search, {
      prepare: async (page) => {
        await page.addInitScript(() => {
          const w = window as unknown as { __preloads: string[] };
          w.__preloads = [];
          let loaded = false;
          // Before the page's own listener, which is added later.
          addEventListener('load', () => {
            loaded = true;
          });
          new MutationObserver((records) => {
            for (const r of records)
              for (const n of r.addedNodes)
                if (n instanceof HTMLLinkElement && n.rel === 'modulepreload') w.__preloads.push(loaded ? 'complete' : 'not complete');
          }).observe(document, { childList: true, subtree: true });
        });
      },
    });
    const preloads = () => o.page.evaluate(() => (window as unknown as { __preloads: string[] }).__preloads);
    await o.page.waitForFunction(() => (window as unknown as { __preloads: string[] }).__preloads.length > 0);
    expect(new Set(await preloads())).toEqual(new Set([expected]));
    // The page then runs as ever: its view reports its first paint.
    const painted = () =>
      o.page.evaluate(() => {
        const w = window as unknown as { __seen?: { painted: boolean } };
        if (!w.__seen) {
          const seen = { painted: false };
          w.__seen = seen;
          void window.__lumivanePainted!.then(() => {
            seen.painted = true;
          });
        }
        return w.__seen.painted;
      });
    for (let i = 0; i < 200 && !(await painted()); i++) await o.page.clock.runFor(FRAME_MS);
    expect(await painted()).toBe(true);
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });
});
