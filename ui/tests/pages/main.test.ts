import type { Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';
import { captureRow } from '../captureRow';
import { realSettings } from '../fixtures/settings';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const NOW = Date.UTC(2025, 5, 1, 12, 0, 0);
const MIN = 60_000;

function row(uuid: string, over: Record<string, unknown> = {}) {
  return captureRow(uuid, { created_at: NOW - 5 * MIN, ...over });
}

describe('main window page', () => {
  it('shows the main page for no mode and for an unknown mode, under the policy', async () => {
    for (const search of ['', '?mode=bogus']) {
      const o = await openPage(env.browser, env.base, search);
      await o.page.locator('.ms-root').waitFor();
      expect(await o.page.textContent('.ms-question')).toBe('What would you like to capture?');
      expect(await o.page.getAttribute('html', 'data-theme')).toBe('light');
      expect(o.cspErrors).toEqual([]);
      await until(() => o.backend.of('recent_captures').length > 0, 'recent_captures');
      expect(o.backend.of('recent_captures')[0]).toEqual({ limit: 5 });
      const atStart = ['list_monitors', 'get_settings', 'check_hw_video_encoder', 'is_packaged_build'];
      await until(() => atStart.every((n) => o.backend.of(n).length > 0), `${search} start-up calls`);
      await o.context.close();
    }
  });

  it('asks for its view\'s scripts while the entry script is still on its way', async () => {
    for (const search of ['', '?mode=overlay', '?mode=archive']) {
      const o = await openPage(env.browser, env.base, search);
      // The scripts' requests and the entry's arrival, in the order the browser reports them,
      // over a second load of the page. The first load's entry has run by then (it has called
      // the backend), and what that load still fetches is left out: only requests seen being
      // asked for count.
      await until(() => o.backend.names().length > 0, `${search} first load's entry`);
      const log: string[] = [];
      const asked = new Set<Request>();
      const script = (url: string) => (url.endsWith('.js') ? new URL(url).pathname : null);
      o.page.on('request', (r) => {
        const s = script(r.url());
        if (!s) return;
        asked.add(r);
        log.push(`asked ${s}`);
      });
      o.page.on('requestfinished', (r) => {
        const s = script(r.url());
        if (s && asked.has(r)) log.push(`came ${s}`);
      });
      await o.page.reload();
      await until(
        () => log.some((l) => /^came \/assets\/(?!index-)/.test(l)) && log.some((l) => /^came \/assets\/index-[^/]*\.js$/.test(l)),
        `${search} view chunk and entry`,
      );
      const entryCame = log.findIndex((l) => /^came \/assets\/index-[^/]*\.js$/.test(l));
      const viewAsked = log.filter((l) => l.startsWith('asked ') && !l.includes('/index-'));
      expect(entryCame, log.join('\n')).toBeGreaterThan(0);
      expect(viewAsked.length, search).toBeGreaterThan(0);
      for (const l of viewAsked) expect(log.indexOf(l), `${search}: ${log.join('\n')}`).toBeLessThan(entryCame);
      expect(o.cspErrors).toEqual([]);
      await o.context.close();
    }
  });

  it('launches captures from the cards, with the monitor menu for two monitors', async () => {
    const backend = new FakeBackend().on('list_monitors', [
      { index: 0, width: 2560, height: 1440, is_primary: false },
      { index: 1, width: 1920, height: 1080, is_primary: true },
    ]);
    const { page, context } = await openPage(env.browser, env.base, '', { backend });
    await page.locator('.ms-card-hint').first().waitFor();
    expect(await page.locator('[data-card=region] .ms-card-hint').textContent()).toBe('Ctrl + Alt + C');

    await page.click('[data-card=region]');
    await page.click('[data-card=window]');
    await page.click('[data-card=scroll]');
    await page.click('[data-card=fullscreen]');
    const items = page.locator('.ms-monitor-item');
    await items.first().waitFor();
    expect(await items.allTextContents()).toEqual([
      'All monitors (virtual screen)',
      'Monitor 1 — 2560×1440',
      'Monitor 2 — 1920×1080 (Primary)',
    ]);
    await items.nth(2).click();
    await page.click('[data-card=fullscreen]');
    await items.first().click();

    // Video mode: no scroll card, no "all monitors" item, video kinds.
    await page.getByRole('tab', { name: 'Video recording' }).click();
    expect(await page.locator('[data-card=scroll]').count()).toBe(0);
    expect(await page.locator('[data-card=region] .ms-card-hint').textContent()).toBe('Ctrl + Alt + R');
    await page.click('[data-card=region]');
    await page.click('[data-card=fullscreen]');
    expect(await items.allTextContents()).toEqual(['Monitor 1 — 2560×1440', 'Monitor 2 — 1920×1080 (Primary)']);
    await items.first().click();

    await until(() => backend.of('start_capture_from_main').length === 7, 'seven launches');
    expect(backend.of('start_capture_from_main')).toEqual([
      { kind: 'region' },
      { kind: 'window' },
      { kind: 'scroll' },
      { kind: 'full_screen', monitorIndex: 1 },
      { kind: 'virtual_screen' },
      { kind: 'video_region' },
      { kind: 'video_fullscreen', monitorIndex: 0 },
    ]);
    await context.close();
  });

  it('launches one monitor at once', async () => {
    const { page, context, backend } = await openPage(env.browser, env.base, '');
    // Once the page knows the monitors (the cards' hints come with the same start).
    await until(() => backend.of('list_monitors').length > 0, 'list_monitors');
    await page.locator('.ms-card-hint').first().waitFor();
    await page.click('[data-card=fullscreen]');
    await until(() => backend.of('start_capture_from_main').length === 1, 'launch');
    expect(backend.of('start_capture_from_main')[0]).toEqual({ kind: 'full_screen', monitorIndex: 0 });
    expect(await page.locator('.ms-monitor-menu').count()).toBe(0);
    await context.close();
  });

  it('lists recent captures with their captions, and opens them', async () => {
    const rows = [
      row('a', { created_at: NOW - 90 * MIN }),
      row('b', { media_type: 'video', created_at: NOW - 30 * 60 * MIN, duration_ms: 65_400, height: 1080, width: 1920, pinned: true }),
      row('c', { media_type: 'gif', created_at: NOW - 50 * 60 * MIN, duration_ms: 3000, width: 640, height: 480 }),
      row('d', { file_missing: true, created_at: NOW - 10_000 }),
    ];
    const backend = new FakeBackend().on('recent_captures', rows);
    const { page, context } = await openPage(env.browser, env.base, '', { backend, clockTime: NOW });
    await page.locator('.ms-rcard').nth(3).waitFor();
    const text = (uuid: string, sel: string) => page.locator(`[data-uuid=${uuid}] ${sel}`).textContent();
    expect(await text('a', '.ms-rtime')).toBe('1h ago');
    expect(await text('a', '.ms-rmeta')).toBe('1280×720');
    expect(await text('a', '.ms-rbadge')).toBe('Image');
    expect(await text('b', '.ms-rtime')).toBe('Yesterday');
    expect(await text('b', '.ms-rmeta')).toBe('MP4 · 1080p');
    expect(await text('b', '.ms-rduration')).toBe('1:05');
    expect(await page.locator('[data-uuid=b] .ms-rstar').count()).toBe(1);
    expect(await text('c', '.ms-rtime')).toBe('2d ago');
    expect(await text('c', '.ms-rbadge')).toBe('GIF');
    expect(await text('d', '.ms-rmeta')).toBe('Deleted or moved outside the app');
    expect(await text('d', '.ms-rmissing')).toContain('File missing');
    expect(await page.locator('[data-uuid=a] img').getAttribute('src')).toContain('/fixtures/');

    await page.click('[data-uuid=d] .ms-rthumb');
    await page.click('[data-uuid=a] .ms-rthumb');
    await until(() => backend.of('open_capture_in_preview').length === 1, 'preview');
    expect(backend.of('open_capture_in_preview')).toEqual([{ uuid: 'a' }]);

    // Missing file: only Delete.
    await page.hover('[data-uuid=d]');
    await page.click('[data-uuid=d] .ms-rmore');
    expect(await page.locator('.ms-rmenu-item').allTextContents()).toEqual(['Delete']);
    await page.keyboard.press('Escape');
    expect(await page.locator('.ms-rmenu').count()).toBe(0);
    // That Escape belonged to the menu, not to the window.
    expect(backend.of('plugin:window|close')).toHaveLength(0);

    await page.hover('[data-uuid=b]');
    await page.click('[data-uuid=b] .ms-rmore');
    expect(await page.locator('.ms-rmenu-item').allTextContents()).toEqual(['Preview', 'Copy', 'Unfavorite', 'Open folder', 'Delete']);
    await page.click('.ms-rmenu-item[data-action=unfavorite]');
    await until(() => backend.of('toggle_pin').length === 1, 'pin');
    await until(() => backend.of('recent_captures').length >= 2, 'reload after pin');

    await page.hover('[data-uuid=a]');
    await page.click('[data-uuid=a] .ms-rmore');
    await page.click('.ms-rmenu-item[data-action=openFolder]');
    await until(() => backend.of('open_folder').length === 1, 'open folder');
    expect(backend.of('open_folder')[0]).toEqual({ path: rows[0].archive_path });

    // "capture-indexed" reloads the strip.
    const before = backend.of('recent_captures').length;
    await page.evaluate(() => (window as unknown as { lumivane: { deliver(m: unknown): void } }).lumivane.deliver({ event: 'capture-indexed', payload: null }));
    await until(() => backend.of('recent_captures').length > before, 'reload on capture-indexed');
    // A burst (a thumbnail backfill, a bulk deletion) reads the strip once more, at the end of the period.
    const once = backend.of('recent_captures').length;
    await page.evaluate(() => {
      const bridge = (window as unknown as { lumivane: { deliver(m: unknown): void } }).lumivane;
      for (let i = 0; i < 200; i++) bridge.deliver({ event: 'capture-indexed', payload: `u${i}` });
    });
    await page.clock.runFor(999);
    expect(backend.of('recent_captures').length).toBe(once);
    await page.clock.runFor(1);
    await until(() => backend.of('recent_captures').length === once + 1, 'one reload for the burst');
    await page.clock.runFor(5000);
    expect(backend.of('recent_captures').length).toBe(once + 1);
    await context.close();
  });

  it('deletes with undo; a second deletion finalises the first', async () => {
    const backend = new FakeBackend().on('recent_captures', [row('a'), row('b')]);
    const { page, context } = await openPage(env.browser, env.base, '', { backend });
    const del = async (uuid: string) => {
      await page.hover(`[data-uuid=${uuid}]`);
      await page.click(`[data-uuid=${uuid}] .ms-rmore`);
      await page.click('.ms-rmenu-item[data-action=delete]');
    };
    await page.locator('.ms-rcard').nth(1).waitFor();
    await del('a');
    await page.locator('.ms-deltoast').waitFor();
    expect(await page.textContent('.ms-deltoast-text')).toBe('File deleted.');
    await del('b');
    await until(() => backend.of('delete_capture').length === 2, 'two deletes');
    expect(backend.of('finalize_delete')).toEqual([{ uuid: 'a' }]);
    await page.click('.ms-deltoast-undo');
    await until(() => backend.of('restore_capture').length === 1, 'undo');
    expect(backend.of('restore_capture')).toEqual([{ uuid: 'b' }]);
    expect(await page.locator('.ms-deltoast').count()).toBe(0);

    // Without undo the deletion is finalised after 5 s.
    await del('a');
    await page.locator('.ms-deltoast').waitFor();
    await page.clock.runFor(4_900);
    expect(backend.of('finalize_delete')).toHaveLength(1);
    await page.clock.runFor(200);
    await until(() => backend.of('finalize_delete').length === 2, 'finalize by timer');
    expect(await page.locator('.ms-deltoast').count()).toBe(0);
    await context.close();
  });

  it('asks before replacing an editor with unsaved changes', async () => {
    const backend = new FakeBackend()
      .on('recent_captures', [row('a')])
      .on('open_capture_in_editor', (args: Record<string, unknown>) => {
        if (args.force !== true) throw new Error('E_EDITOR_DIRTY');
        return null;
      });
    const { page, context } = await openPage(env.browser, env.base, '', { backend });
    await page.hover('[data-uuid=a]');
    await page.click('[data-uuid=a] .ms-rmore');
    await page.click('.ms-rmenu-item[data-action=openEditor]');
    await page.locator('.cfm-dialog').waitFor();
    expect(await page.textContent('.cfm-title')).toBe('An image is currently being edited');
    await page.click('.cfm-cancel');
    expect(await page.locator('.cfm-dialog').count()).toBe(0);
    await page.hover('[data-uuid=a]');
    await page.click('[data-uuid=a] .ms-rmore');
    await page.click('.ms-rmenu-item[data-action=openEditor]');
    await page.click('.cfm-confirm');
    await until(() => backend.of('open_capture_in_editor').length === 3, 'forced open');
    expect(backend.of('open_capture_in_editor')).toEqual([
      { uuid: 'a', force: false },
      { uuid: 'a', force: false },
      { uuid: 'a', force: true },
    ]);
    await context.close();
  });

  it('runs the first-run tour and saves its completion', async () => {
    const backend = new FakeBackend().on('get_settings', realSettings({ language: 'en', theme: 'light', onboarding_completed: false }));
    const { page, context } = await openPage(env.browser, env.base, '', { backend });
    await page.locator('.ob-card').waitFor();
    expect(await page.textContent('.ob-title')).toBe('Welcome to Lumivane');
    await page.keyboard.press('ArrowRight');
    expect(await page.locator('.ob-kbd').allTextContents()).toEqual(['Ctrl', 'Alt', 'C', 'Ctrl', 'Alt', 'R']);
    await page.keyboard.press('ArrowRight');
    expect(await page.locator('.ob-body kbd').textContent()).toBe('E');
    expect(await page.locator('.ob-nowrap').textContent()).toBe('Press E to switch to the full editor.');
    await page.keyboard.press('ArrowLeft');
    expect(await page.textContent('.ob-title')).toBe('Capture anywhere with shortcuts');
    // Escape inside the tour finishes it and does not close the window.
    await page.keyboard.press('Escape');
    expect(await page.locator('.ob-card').count()).toBe(0);
    await until(() => backend.of('update_settings').length === 1, 'update_settings');
    expect((backend.of('update_settings')[0].newSettings as Record<string, unknown>).onboarding_completed).toBe(true);
    expect(backend.of('plugin:window|close')).toHaveLength(0);
    // Afterwards Escape hides the window.
    await page.keyboard.press('Escape');
    await until(() => backend.of('plugin:window|close').length === 1, 'close');
    await context.close();
  });

  it('shows the update banner, the hardware warning and the build badge', async () => {
    const backend = new FakeBackend()
      .on('plugin:updater|check', { version: '2.0.0' })
      .on('check_hw_video_encoder', false)
      .on('plugin:app|name', 'Lumivane Dev');
    const { page, context } = await openPage(env.browser, env.base, '', { backend });
    await page.locator('.ms-update-banner').waitFor();
    expect(await page.textContent('.ms-update-text')).toBe('Version 2.0.0 is available');
    expect(await page.getAttribute('.ms-settings-btn', 'title')).toBe('A new version is available — click to update');
    expect(await page.locator('.ms-hwwarn').textContent()).toBe('Accel unavailable');
    expect(await page.textContent('.ms-devbadge')).toBe('개발 빌드');
    await page.click('.ms-update-now');
    expect(await page.getAttribute('.sp-panel', 'data-tab')).toBe('about');
    expect(await page.locator('.ms-update-banner').count()).toBe(0);
    await context.close();
  });

  it.each([
    ['system', 'en-US', undefined, ['en']],
    ['system', 'ko-KR', undefined, ['ko']],
    ['ko', 'en-US', undefined, ['en', 'ko']],
    ['system', 'en-US', 'ko', ['ko', 'en']],
    ['en', 'ko-KR', 'en', ['en']],
  ] as const)('tells the native side its language at start and when the setting differs: setting %s, browser %s, stored %s', async (language, locale, stored, want) => {
    const backend = new FakeBackend().on('get_settings', realSettings({ language, onboarding_completed: true }));
    const o = await openPage(env.browser, env.base, '', { backend, context: { locale }, storage: stored ? { lumivane_lang: stored } : undefined });
    await until(() => backend.of('get_settings').length > 0 && backend.of('set_ui_language').length >= want.length, 'set_ui_language');
    await o.page.locator('.ms-question').waitFor();
    expect(backend.of('set_ui_language').map((a) => a.lang)).toEqual(want);
    await o.context.close();
  });

  it('follows the language and theme settings and the browser', async () => {
    const ko = await openPage(env.browser, env.base, '', {
      context: { locale: 'ko-KR' },
      backend: new FakeBackend().on('get_settings', realSettings({ language: 'system', theme: 'system', onboarding_completed: true })),
    });
    await ko.page.locator('.ms-question').waitFor();
    await until(() => ko.backend.of('get_settings').length > 0, 'settings');
    await ko.page.waitForFunction(() => document.querySelector('.ms-question')?.textContent === '무엇을 캡처하시겠어요?');
    // The native side is told the page's language at start.
    expect(ko.backend.of('set_ui_language')).toEqual([{ lang: 'ko' }]);
    await ko.context.close();

    const dark = await openPage(env.browser, env.base, '', {
      context: { colorScheme: 'dark' },
      backend: new FakeBackend().on('get_settings', realSettings({ language: 'en', theme: 'system', onboarding_completed: true })),
    });
    await dark.page.locator('.ms-question').waitFor();
    expect(await dark.page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await dark.page.locator('.ms-logo text').getAttribute('fill')).toBe('#f0f0f2');
    await dark.context.close();

    // A theme setting corrects the operating-system value.
    const light = await openPage(env.browser, env.base, '', {
      context: { colorScheme: 'dark' },
      backend: new FakeBackend().on('get_settings', realSettings({ language: 'en', theme: 'light', onboarding_completed: true })),
    });
    await light.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    await light.page.waitForFunction(() => document.querySelector('.ms-logo')?.getAttribute('data-tone') === 'light');
    expect(await light.page.locator('.ms-logo text').getAttribute('fill')).toBe('#1f1f23');
    // The wordmark keeps the box the header gave its picture: 26 px high, at its own proportions.
    const box = (await light.page.locator('.ms-logo').boundingBox())!;
    expect(box.height).toBeCloseTo(26, 1);
    expect(box.width).toBeCloseTo((26 * 1035) / 213, 1);
    await light.context.close();
  });
});
