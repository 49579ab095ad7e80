// Screenshots of the views for a human look: LUMIVANE_SHOTS_DIR=/some/dir npx vitest run --project pages
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, type PageEnvironment } from './harness';
import { realSettings } from '../fixtures/settings';

const dir = process.env.LUMIVANE_SHOTS_DIR;
let env: PageEnvironment;

const NOW = Date.now();
const rows = [
  ['a', 'image', 3 * 60_000, false, false],
  ['b', 'video', 90 * 60_000, true, false],
  ['c', 'gif', 30 * 3_600_000, false, false],
  ['d', 'image', 50 * 3_600_000, false, true],
  ['e', 'image', 20_000, true, false],
].map(([uuid, media_type, ago, pinned, file_missing]) => ({
  uuid,
  media_type,
  created_at: NOW - (ago as number),
  archive_path: `/a/${uuid}.png`,
  thumb_path: `/t/${uuid}.jpg`,
  width: 1920,
  height: 1080,
  duration_ms: media_type === 'image' ? null : 12_300,
  pinned,
  file_missing,
}));

describe.skipIf(!dir)('screenshots', () => {
  beforeAll(async () => {
    mkdirSync(dir!, { recursive: true });
    env = await startPageEnvironment(inject('distDir'));
  });
  afterAll(() => env?.close());

  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['en', 'ko'] as const) {
      it(`main ${theme} ${lang}`, async () => {
        const backend = new FakeBackend()
          .on('get_settings', realSettings({ language: lang, theme, onboarding_completed: true, shortcuts: { global_fullscreen: 'Ctrl+Alt+F', global_scroll: 'Ctrl+Alt+S' } }))
          .on('recent_captures', rows)
          .on('check_hw_video_encoder', false)
          .on('plugin:updater|check', { version: '2.0.0' });
        const o = await openPage(env.browser, env.base, '', { backend, context: { colorScheme: theme } });
        await o.page.locator('.ms-rcard').nth(4).waitFor();
        await o.page.waitForTimeout(300);
        await o.page.screenshot({ path: join(dir!, `main-${theme}-${lang}.png`) });
        await o.page.hover('[data-uuid=b]');
        await o.page.click('[data-uuid=b] .ms-rmore');
        await o.page.screenshot({ path: join(dir!, `main-menu-${theme}-${lang}.png`) });
        await o.context.close();
      });
    }
    for (const lang of ['en', 'ko'] as const) {
      it(`settings panel tabs ${theme} ${lang}`, async () => {
        const backend = new FakeBackend()
          .on('get_settings', realSettings({ language: lang, theme, onboarding_completed: true }))
          .on('archive_auto_delete_status', {
            total_bytes: 11_400_000_000,
            threshold_bytes: 10_000_000_000,
            pending_count: 7,
            pending_bytes: 1_450_000_000,
            stuck: false,
            deleted_count: 3,
            deleted_bytes: 420_000_000,
            last_deleted_at: Date.UTC(2026, 0, 14, 17, 5),
          })
          .on('check_hw_video_encoder', false)
          .on('gpu_vendor', 'intel')
          .on('plugin:app|version', '1.9.0')
          .on('plugin:updater|check', { version: '2.0.0' });
        const o = await openPage(env.browser, env.base, '', { backend, context: { colorScheme: theme } });
        await o.page.locator('.ms-question').waitFor();
        await o.deliver('tray-settings-clicked', { tab: 'general' });
        await o.page.locator('.sp-status').waitFor();
        for (const tab of ['general', 'edit', 'shortcut', 'gif', 'video', 'about']) {
          await o.page.click(`.sp-tab[data-tab=${tab}]`);
          if (tab === 'about') {
            await o.page.click('.sp-check');
            await o.page.locator('.sp-update-msg').waitFor();
          }
          if (tab === 'shortcut') await o.page.click('.sp-sc-row[data-row=window] .sp-keybox');
          await o.page.screenshot({ path: join(dir!, `settings-${tab}-${theme}-${lang}.png`) });
          if (tab === 'shortcut') await o.page.keyboard.press('Escape');
        }
        await o.context.close();
      });
    }
    it(`tour, toast and ocr ${theme}`, async () => {
      const tourB = new FakeBackend().on('get_settings', realSettings({ language: 'ko', theme, onboarding_completed: false }));
      const t = await openPage(env.browser, env.base, '', { backend: tourB, context: { colorScheme: theme } });
      await t.page.locator('.ob-card').waitFor();
      await t.page.keyboard.press('ArrowRight');
      await t.page.keyboard.press('ArrowRight');
      await t.page.waitForTimeout(200);
      await t.page.screenshot({ path: join(dir!, `tour-${theme}.png`) });
      await t.context.close();

      for (const [kind, path, w, h] of [
        ['saved', '/home/me/Pictures/Lumivane-20250101-120000.png', 380, 72],
        ['copy', '', 170, 48],
        ['error', 'E_CAPTURE_BUSY', 240, 48],
      ] as const) {
        const o = await openPage(env.browser, env.base, '?mode=toast', {
          backend: new FakeBackend().on('get_toast_data', { kind, path }),
          context: { colorScheme: theme, viewport: { width: w, height: h }, locale: 'ko-KR' },
        });
        await o.page.locator('.toast-text').waitFor();
        await o.page.screenshot({ path: join(dir!, `toast-${kind}-${theme}.png`) });
        await o.context.close();
      }

      const ocr = await openPage(env.browser, env.base, '?mode=ocr_result', {
        backend: new FakeBackend().on('get_ocr_result_data', { status: 'done', text: '인식된 글자\nRecognised text line two' }),
        context: { colorScheme: theme, viewport: { width: 480, height: 400 } },
      });
      await ocr.page.locator('.ocr-window-text').waitFor();
      await ocr.page.screenshot({ path: join(dir!, `ocr-${theme}.png`) });
      await ocr.context.close();
    });
  }
});
