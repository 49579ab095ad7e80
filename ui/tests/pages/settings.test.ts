import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';
import { realSettings } from '../fixtures/settings';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const backend = () =>
  new FakeBackend()
    .on('get_settings', realSettings({ language: 'en', theme: 'light', onboarding_completed: true }))
    .on('archive_auto_delete_status', { total_bytes: 2_500_000_000, threshold_bytes: 10_000_000_000, pending_count: 0, pending_bytes: 0, stuck: false, deleted_count: 0, deleted_bytes: 0 })
    .on('plugin:app|version', '1.9.0');

async function open(b = backend(), viewport = { width: 800, height: 650 }) {
  const o = await openPage(env.browser, env.base, '', { backend: b, context: { viewport } });
  await o.page.locator('.ms-question').waitFor();
  await until(() => b.of('get_settings').length > 0, 'settings');
  return o;
}

describe('settings panel', () => {
  it.each([
    [{ tab: 'shortcut' }, 'shortcut'],
    [{ tab: 'general' }, 'general'],
    [{}, 'general'],
  ])('opens on the tab of tray-settings-clicked %j', async (payload, tab) => {
    const o = await open();
    await o.deliver('tray-settings-clicked', payload);
    await o.page.locator('.sp-panel').waitFor();
    expect(await o.page.getAttribute('.sp-panel', 'data-tab')).toBe(tab);
    expect(await o.page.textContent('.sp-tab.is-on')).toBe(tab === 'shortcut' ? 'Shortcuts' : 'General');
    await o.context.close();
  });

  it('reads the library status on General again once a period however many entries are announced', async () => {
    const o = await open();
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await o.page.locator('.sp-panel').waitFor();
    const status = () => o.backend.of('archive_auto_delete_status').length;
    await until(() => status() > 0, 'status on entry');
    const shown = status();
    await o.deliver('capture-indexed', 'u0');
    await until(() => status() === shown + 1, 'status after an announcement');
    for (let i = 1; i <= 200; i++) await o.deliver('capture-indexed', `u${i}`);
    await o.page.clock.runFor(999);
    expect(status()).toBe(shown + 1);
    await o.page.clock.runFor(1);
    await until(() => status() === shown + 2, 'one status for the burst');
    await o.page.clock.runFor(5000);
    expect(status()).toBe(shown + 2);
    await o.context.close();
  });

  it('Esc closes it except while a key is captured; Ctrl+W closes it', async () => {
    const o = await open();
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'shortcut' });
    await page.locator('.sp-keybox').first().click();
    expect(await page.textContent('.sp-keybox.is-capturing')).toBe('Press a key…');
    await page.keyboard.press('Escape');
    // The Esc ended the capture only; the window stays and the panel too.
    expect(await page.locator('.sp-panel').count()).toBe(1);
    expect(await page.locator('.sp-keybox.is-capturing').count()).toBe(0);
    expect(o.backend.of('plugin:window|close')).toHaveLength(0);
    await page.keyboard.press('Escape');
    expect(await page.locator('.sp-panel').count()).toBe(0);
    expect(o.backend.of('plugin:window|close')).toHaveLength(0);
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await page.locator('.sp-panel').waitFor();
    await page.keyboard.press('Control+w');
    expect(await page.locator('.sp-panel').count()).toBe(0);
    expect(o.backend.of('plugin:window|close')).toHaveLength(0);
    await o.context.close();
  });

  it('a refused shortcut shows the translated error for 2,800 ms and keeps the stored value', async () => {
    const b = backend().on('set_global_shortcut', () => {
      throw new Error('E_SHORTCUT_REGISTER_FAIL');
    });
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'shortcut' });
    const image = page.locator('.sp-sc-row[data-row="image"] .sp-keybox');
    await image.click();
    await page.keyboard.press('Control+Alt+KeyK');
    await page.locator('.sp-toast').waitFor();
    expect(await page.textContent('.sp-toast')).toBe('This shortcut is in use by another app or cannot be registered.');
    expect(b.of('set_global_shortcut')).toEqual([{ which: 'image', combo: 'Ctrl+Alt+K' }]);
    expect(await image.textContent()).toBe('Ctrl+Alt+C');
    expect(b.of('update_settings')).toHaveLength(0);
    await page.clock.runFor(2_700);
    expect(await page.locator('.sp-toast').count()).toBe(1);
    await page.clock.runFor(200);
    expect(await page.locator('.sp-toast').count()).toBe(0);
    await o.context.close();
  });

  it('a recording field holds the keyboard until recording ends: by a key, Escape, a second click or a lost focus', async () => {
    const b = backend().on('set_global_shortcut', (a: Record<string, unknown>) => a.combo).on('hold_keyboard', true);
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'shortcut' });
    const holds = () => b.of('hold_keyboard').map((a) => a.on);
    const box = (row: string) => page.locator(`.sp-sc-row[data-row="${row}"] .sp-keybox`);
    // A chosen key.
    await box('image').click();
    await until(() => holds().length === 1, 'hold');
    expect(holds()).toEqual([true]);
    await page.keyboard.press('Control+Alt+KeyK');
    await until(() => holds().length === 2, 'release after the key');
    expect(holds()).toEqual([true, false]);
    // Escape.
    await box('window').click();
    await until(() => holds().length === 3, 'hold');
    await page.keyboard.press('Escape');
    await until(() => holds().length === 4, 'release after Escape');
    // Moving from one field to another keeps the hold; a second click on it ends it.
    await box('window').click();
    await until(() => holds().length === 5, 'hold');
    await box('pen').click();
    expect(await box('pen').textContent()).toBe('Press a key…');
    await box('pen').click();
    await until(() => holds().length === 6, 'release after the second click');
    // The window loses the focus: recording ends.
    await box('scroll').click();
    await until(() => holds().length === 7, 'hold');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await until(() => holds().length === 8, 'release after the focus went');
    expect(await page.locator('.sp-keybox.is-capturing').count()).toBe(0);
    expect(holds()).toEqual([true, false, true, false, true, false, true, false]);
    await o.context.close();
  });

  it.each([
    ['nvidia', true, 'https://www.nvidia.com/Download/index.aspx'],
    ['', true, 'https://wiki.debian.org/GraphicsCard'],
    ['', false, 'https://wiki.debian.org/GraphicsCard'],
  ])('Video without acceleration, GPU maker %j, a desktop that opens URLs: %s', async (vendor, opens, url) => {
    const b = backend()
      .on('check_hw_video_encoder', false)
      .on('gpu_vendor', vendor)
      .on('can_open_url', () => opens);
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await page.click('.sp-tab[data-tab=video]');
    await page.locator('.sp-hw[data-state=off]').waitFor();
    await until(() => b.of('can_open_url').some((a) => a.url === url), 'asked whether the driver page opens');
    await until(() => b.of('gpu_vendor').length === 1, 'vendor');
    if (opens) {
      await page.locator('.sp-driver').waitFor();
      expect(await page.textContent('.sp-driver')).toBe('Update graphics driver');
      await page.click('.sp-driver');
      await until(() => b.of('plugin:opener|open_url').length === 1, 'opened');
      expect(b.of('plugin:opener|open_url')).toEqual([{ url }]);
    } else {
      // Time moves on after the answer: the page had its chance to show the button.
      await page.clock.runFor(100);
      expect(await page.locator('.sp-driver').count()).toBe(0);
    }
    await o.context.close();
  });

  it('a captured global shortcut is stored as the native side answers it; editor keys need no native call', async () => {
    const b = backend().on('set_global_shortcut', (a: Record<string, unknown>) => a.combo);
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'shortcut' });
    await page.locator('.sp-sc-row[data-row="image"] .sp-keybox').click();
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    expect(b.of('set_global_shortcut')).toHaveLength(0);
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await until(() => b.of('update_settings').length === 1, 'saved');
    const saved = b.of('update_settings')[0].newSettings as { shortcuts: Record<string, unknown> };
    expect(saved.shortcuts.global_image).toBe('Ctrl+Alt+K');
    await page.waitForFunction(() => document.querySelector('.sp-sc-row[data-row="image"] .sp-keybox')?.textContent === 'Ctrl+Alt+K');
    // An editor key: the arrow takes r, which the rectangle has; then shift+r.
    await page.locator('.sp-sc-row[data-row="arrow"] .sp-keybox').click();
    await page.keyboard.press('KeyR');
    expect(await page.textContent('.sp-toast')).toBe("This key is already assigned to 'Rectangle'. Please use a different key.");
    expect(await page.textContent('.sp-sc-row[data-row="arrow"] .sp-keybox')).toBe('Press a key…');
    await page.keyboard.press('Shift+KeyR');
    await until(() => b.of('update_settings').length === 2, 'saved tool key');
    const tools = (b.of('update_settings')[1].newSettings as { shortcuts: { tool_keys: Record<string, string> } }).shortcuts.tool_keys;
    expect(tools).toEqual({ rect: 'r', circle: 'o', arrow: 'shift+r', line: 'l', pen: 'p', text: 't', number: 'n', blur: 'm', highlight: 'h' });
    await page.waitForFunction(() => document.querySelector('.sp-sc-row[data-row="arrow"] .sp-keybox')?.textContent === 'Shift+R');
    expect(b.of('set_global_shortcut')).toHaveLength(1);
    await o.context.close();
  });

  it('editor rows: Backspace empties a tool key (None), × clears the expand key, the group reset restores the defaults', async () => {
    const b = backend();
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'shortcut' });
    await page.locator('.sp-sc-row[data-row="pen"] .sp-keybox').click();
    await page.keyboard.press('Backspace');
    await until(() => b.of('update_settings').length === 1, 'pen cleared');
    await page.waitForFunction(() => document.querySelector('.sp-sc-row[data-row="pen"] .sp-keybox')?.textContent === 'None');
    await page.hover('.sp-sc-row[data-row="expand"] .sp-keybox');
    await page.click('.sp-sc-row[data-row="expand"] .sp-keyclear');
    await until(() => b.of('update_settings').length === 2, 'expand cleared');
    expect((b.of('update_settings')[1].newSettings as { shortcuts: { expand_key: string } }).shortcuts.expand_key).toBe('');
    await page.click('.sp-reset-tools');
    await until(() => b.of('update_settings').length === 3, 'reset');
    const sc = (b.of('update_settings')[2].newSettings as { shortcuts: { tool_keys: Record<string, string>; expand_key: string; ocr_key: string } }).shortcuts;
    expect([...Object.values(sc.tool_keys), sc.expand_key, sc.ocr_key]).toEqual(['r', 'o', 'a', 'l', 'p', 't', 'n', 'm', 'h', 'e', 'x']);
    expect(b.of('set_global_shortcut')).toHaveLength(0);
    // Backspace on a global row clears it natively.
    b.on('set_global_shortcut', () => '');
    await page.locator('.sp-sc-row[data-row="scroll"] .sp-keybox').click();
    await page.keyboard.press('Backspace');
    await until(() => b.of('update_settings').length === 4, 'scroll cleared');
    expect(b.of('set_global_shortcut')).toEqual([{ which: 'scroll', combo: '' }]);
    await page.waitForFunction(() => document.querySelector('.sp-sc-row[data-row="scroll"] .sp-keybox')?.textContent === 'None');
    await o.context.close();
  });

  it('Editing/Saving: instant save hides the ask row, another mode shows it with its value; Change picks a folder', async () => {
    const b = backend().on('pick_save_folder', '/home/me/Captures');
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await page.click('.sp-tab[data-tab=edit]');
    expect(await page.locator('.sp-switch[data-field=instant_save]').count()).toBe(1);
    await page.click('.sp-card[data-value=instant_save]');
    expect(await page.locator('.sp-switch[data-field=instant_save]').count()).toBe(0);
    await page.click('.sp-card[data-value=separate_window]');
    expect(await page.getAttribute('.sp-switch[data-field=instant_save]', 'aria-checked')).toBe('true');
    await page.click('.sp-change');
    await page.waitForFunction(() => (document.querySelector('.sp-path') as HTMLInputElement).value === '/home/me/Captures');
    const saved = b.of('update_settings').map((c) => c.newSettings as { edit_mode: string; save_folder: string });
    expect(saved.map((x) => x.edit_mode)).toEqual(['instant_save', 'separate_window', 'separate_window']);
    expect(saved.at(-1)!.save_folder).toBe('/home/me/Captures');
    await o.context.close();
  });

  it('a change the native side refuses is told in the panel, and the stored value shows again', async () => {
    const refusal = 'GIF frame rate (gif_fps): 10 is outside 12–24';
    const b = backend().on('update_settings', () => {
      throw new Error(refusal);
    });
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'gif' });
    const fps = (v: number) => page.locator(`.sp-toggle[data-field=gif_fps] [data-value="${v}"]`);
    expect(await fps(15).getAttribute('aria-pressed')).toBe('true');
    const reads = b.of('get_settings').length;
    await fps(10).click();
    await page.locator('.sp-toast').waitFor();
    expect(await page.textContent('.sp-toast')).toBe(refusal);
    expect((b.of('update_settings')[0].newSettings as { gif_fps: number }).gif_fps).toBe(10);
    // What the native side holds is read again and shown.
    await until(() => b.of('get_settings').length > reads, 'settings read again');
    await page.waitForFunction(() => document.querySelector('.sp-toggle[data-field=gif_fps] [data-value="15"]')?.getAttribute('aria-pressed') === 'true');
    expect(await fps(10).getAttribute('aria-pressed')).toBe('false');
    await o.context.close();
  });

  it('a folder the chooser picked that the native side refuses is told, and the folder stays', async () => {
    const refusal = 'Save folder (save_folder): a system folder cannot be the save folder: /etc';
    const b = backend().on('pick_save_folder', () => {
      throw new Error(refusal);
    });
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'edit' });
    const before = await page.inputValue('.sp-path');
    await page.click('.sp-change');
    await page.locator('.sp-toast').waitFor();
    expect(await page.textContent('.sp-toast')).toBe(refusal);
    expect(await page.inputValue('.sp-path')).toBe(before);
    expect(b.of('update_settings')).toHaveLength(0);
    await o.context.close();
  });

  it('a stored value outside the offered set selects nothing and stays until the user picks', async () => {
    const b = new FakeBackend().on('get_settings', realSettings({ language: 'en', onboarding_completed: true, edit_mode: 'in_place', archive_threshold_gb: 3 }));
    const o = await open(b);
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await o.page.locator('.sp-toggle[data-field=archive_threshold_gb]').waitFor();
    expect(await o.page.locator('.sp-toggle[data-field=archive_threshold_gb] .is-on').count()).toBe(0);
    await o.page.click('.sp-tab[data-tab=edit]');
    expect(await o.page.locator('.sp-card.is-on').count()).toBe(0);
    expect(b.of('update_settings')).toHaveLength(0);
    await o.context.close();
  });

  it('General: toggles save at once; the start-up switch goes through set_auto_start; auto-delete asks', async () => {
    const b = backend()
      .on('set_auto_start', (a: Record<string, unknown>) => a.enable)
      .on('archive_auto_delete_status', { total_bytes: 13e9, threshold_bytes: 10e9, pending_count: 12, pending_bytes: 3_200_000_000, stuck: false, deleted_count: 0, deleted_bytes: 0 });
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'general' });
    await page.locator('.sp-status').waitFor();
    expect(await page.textContent('.sp-status-usage')).toBe('Library now 13.0 GB of 10 GB');
    expect(await page.textContent('.sp-status-warn')).toBe('Turning this on moves 12 old captures (3.2 GB) to the trash right away.');
    await page.click('.sp-toggle[data-field="theme"] [data-value="dark"]');
    await until(() => b.of('update_settings').length === 1, 'theme saved');
    expect((b.of('update_settings')[0].newSettings as { theme: string }).theme).toBe('dark');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await page.click('.sp-switch[data-field="auto_start"]');
    await until(() => b.of('update_settings').length === 2, 'auto start saved');
    expect(b.of('set_auto_start')).toEqual([{ enable: false }]);
    await page.click('.sp-switch[data-field="archive_auto_delete"]');
    await page.locator('.cfm-dialog').waitFor();
    expect(await page.textContent('.cfm-dialog')).toContain('With this limit, 12 old captures (3.2 GB) will be moved to the trash right away.');
    await page.click('.cfm-dim', { position: { x: 5, y: 5 } });
    expect(await page.getAttribute('.sp-switch[data-field="archive_auto_delete"]', 'aria-checked')).toBe('false');
    expect(b.of('update_settings')).toHaveLength(2);
    await o.context.close();
  });

  it('About: version, an automatic self-update check when opened on About, the Linux install refusal', async () => {
    const b = backend()
      // As the native updater answers: the offer of a newer signed version, and the refusal
      // to install before anything is downloaded.
      .on('plugin:updater|check', { notes: 'Faster captures', pub_date: '2026-12-01T10:00:00Z', version: '2.0.0' })
      .on('plugin:updater|download_and_install', () => {
        throw new Error('updater: installing updates is unavailable on this build');
      })
      .on('send_feedback', 'r-1');
    const o = await open(b);
    const { page } = o;
    await page.locator('.ms-settings-btn').click(); // an update is known: opens on About
    await page.locator('.sp-about').waitFor();
    await page.locator('.sp-update-msg').waitFor();
    expect(await page.textContent('.sp-product-version')).toBe('Version 1.9.0');
    expect(await page.textContent('.sp-update-msg')).toBe('A new version is available.');
    await page.click('.sp-update-updateNow');
    await page.waitForFunction(() => document.querySelector('.sp-update-msg')?.textContent?.startsWith('In-app install failed'));
    expect(await page.locator('.sp-update-retry').count()).toBe(1);
    expect(await page.locator('.sp-update-viaWebsite').count()).toBe(1);
    expect(await page.locator('.sp-store').count()).toBe(0);
    expect(b.of('plugin:updater|download_and_install')).toHaveLength(1);
    expect(b.of('plugin:process|restart')).toHaveLength(0);
    // Feedback: Send with an empty message and logs attached sends null.
    expect(await page.isDisabled('.sp-send')).toBe(false);
    await page.click('.sp-attach');
    expect(await page.isDisabled('.sp-send')).toBe(true);
    await page.click('.sp-attach');
    await page.click('.sp-send');
    await page.locator('.sp-feedback-msg').waitFor();
    expect(await page.textContent('.sp-feedback-msg')).toBe('Sent. Thank you!');
    expect(b.of('send_feedback')).toEqual([{ message: null, includeLogs: true }]);
    // The install's own failure stands below its message.
    expect(await page.textContent('.sp-update-failure')).toBe('updater: installing updates is unavailable on this build');
    await o.context.close();
  });

  it.each([
    ['en', "Couldn't check for updates. Please try again later.", 'Failed to send. Please check your network and try again.'],
    ['ko', '업데이트를 확인하지 못했습니다. 잠시 후 다시 시도해 주세요.', '전송에 실패했습니다. 네트워크 확인 후 다시 시도해 주세요.'],
  ])('About (%s): a failed check and a failed send show their own reasons under their messages', async (language, checkText, sendText) => {
    const b = new FakeBackend()
      .on('get_settings', realSettings({ language, theme: 'light', onboarding_completed: true }))
      .on('archive_auto_delete_status', { total_bytes: 0, threshold_bytes: 10_000_000_000, pending_count: 0, pending_bytes: 0, stuck: false, deleted_count: 0, deleted_bytes: 0 })
      .on('plugin:app|version', '1.9.0')
      .on('plugin:updater|check', () => {
        throw new Error('updater: the package signature: it is for lumivane_2.0.0_amd64.AppImage, which is not version 99.0.0');
      })
      .on('send_feedback', () => {
        throw new Error('report: HTTP 503 from the report endpoint');
      });
    const o = await open(b);
    const { page } = o;
    await o.deliver('tray-settings-clicked', { tab: 'about' });
    await page.locator('.sp-about').waitFor();
    await page.click('.sp-check');
    await page.locator('.sp-update-failure').waitFor();
    expect(await page.textContent('.sp-update-msg')).toBe(checkText);
    expect(await page.textContent('.sp-update-failure')).toBe(
      'updater: the package signature: it is for lumivane_2.0.0_amd64.AppImage, which is not version 99.0.0',
    );
    await page.click('.sp-send');
    await page.locator('.sp-feedback-failure').waitFor();
    expect(await page.textContent('.sp-feedback-msg')).toBe(sendText);
    expect(await page.textContent('.sp-feedback-failure')).toBe('report: HTTP 503 from the report endpoint');
    // Typing starts over: the failure goes with its message.
    await page.fill('.sp-feedback-text', 'x');
    expect(await page.locator('.sp-feedback-failure').count()).toBe(0);
    await o.context.close();
  });
});
