import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakeBackend, openPage, startPageEnvironment, until, type PageEnvironment } from './harness';
import { captureRow } from '../captureRow';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

// Wednesday 2025-06-04 12:00 in Berlin (summer time).
const NOW = Date.UTC(2025, 5, 4, 10, 0, 0);
const MIN = 60_000;

function row(uuid: string, over: Record<string, unknown> = {}) {
  return captureRow(uuid, {
    created_at: NOW - 5 * MIN,
    archive_path: `/home/me/Pictures/Lumivane/Images/2025-06/${uuid}.png`,
    ...over,
  });
}

const ROWS = [
  row('a', { source_app: 'code', source_title: 'main.cpp' }),
  row('b', { created_at: NOW - 26 * 60 * MIN, media_type: 'gif', duration_ms: 135_000 }),
  row('c', { created_at: NOW - 3 * 24 * 60 * MIN, memo: 'Receipt' }),
];

// Answers the library's listing and counts over `rows` as the native side does: filters,
// order, offset and limit.
function libraryBackend(rows: ReturnType<typeof row>[], backend = new FakeBackend()) {
  const pick = (a: Record<string, unknown>, filters: boolean) =>
    rows.filter(
      (r) =>
        (!filters ||
          ((a.mediaType == null || r.media_type === a.mediaType) &&
            (!a.pinnedOnly || r.pinned) &&
            (a.sourceApp == null || r.source_app === a.sourceApp) &&
            (a.since == null || r.created_at >= (a.since as number)))) &&
        (a.search == null || JSON.stringify(r).toLowerCase().includes(String(a.search).toLowerCase())),
    );
  backend.on('list_captures', (a: Record<string, unknown>) => {
    const list = pick(a, true);
    if (a.order === 'largest') list.sort((x, y) => (y.file_size ?? 0) - (x.file_size ?? 0));
    else if (a.order === 'oldest') list.sort((x, y) => x.created_at - y.created_at);
    else list.sort((x, y) => y.created_at - x.created_at);
    return list.slice(a.offset as number, (a.offset as number) + (a.limit as number));
  });
  backend.on('library_summary', (a: Record<string, unknown>) => {
    const all = pick(a, false);
    const counts = new Map<string, number>();
    for (const r of all) if (r.source_app) counts.set(r.source_app, (counts.get(r.source_app) ?? 0) + 1);
    return {
      matched: pick(a, true).length,
      total: all.length,
      pinned: all.filter((r) => r.pinned).length,
      sources: [...counts].map(([app, count]) => ({ app, count })).sort((x, y) => y.count - x.count),
    };
  });
  return backend;
}

async function open(backend = libraryBackend(ROWS), lang?: string) {
  backend.on('archive_usage', { total_bytes: 3000, threshold_bytes: 10_000_000_000, over_threshold: false, count: 3 });
  const o = await openPage(env.browser, env.base, '?mode=archive', {
    backend,
    pausedAt: NOW,
    context: { viewport: { width: 960, height: 680 }, timezoneId: 'Europe/Berlin', ...(lang ? { locale: lang } : {}) },
    ...(lang ? { storage: { lumivane_lang: lang } } : {}),
  });
  await o.page.locator('.ar-root').waitFor();
  // The first load runs on the next turn after the page's effects ran; move the clock until it did.
  for (let i = 0; i < 200 && o.backend.of('list_captures').length === 0; i++) await o.page.clock.runFor(1);
  await o.page.locator('.ar-card').first().waitFor();
  return o;
}

describe('library page', () => {
  it('loads once, shows thumbnails by day and debounces the search', async () => {
    const o = await open();
    const { page, backend } = o;
    expect(backend.of('list_captures')).toEqual([
      { mediaType: null, pinnedOnly: false, search: null, sourceApp: null, since: null, order: 'newest', offset: 0, limit: 120 },
    ]);
    expect(await page.locator('.ar-group-head').allTextContents()).toEqual(['Today', 'Yesterday', 'Sun, June 1']);
    expect(await page.locator('.ar-card .ar-thumb-img').first().getAttribute('src')).toBe(
      `/fixtures/${encodeURIComponent('/home/me/.local/share/Lumivane/Thumbnails/a.jpg')}`,
    );
    expect(await page.locator('.ar-name').allTextContents()).toEqual(['Code — main.cpp', 'Region — 1280×720', 'Receipt']);
    expect(await page.locator('.ar-time').allTextContents()).toEqual(['5m ago', 'Yesterday 10:00', 'Jun 1']);
    expect(await page.locator('.ar-count').textContent()).toContain('3 total');
    expect(await page.title()).toBe('Library');

    await page.fill('.ar-search-input', 're');
    await page.fill('.ar-search-input', 'rec');
    await page.clock.runFor(249);
    expect(backend.of('list_captures').length).toBe(1);
    await page.clock.runFor(1);
    await until(() => backend.of('list_captures').length === 2, 'search load');
    expect(backend.of('list_captures')[1].search).toBe('rec');
    await page.fill('.ar-search-input', '');
    await page.clock.runFor(0);
    await until(() => backend.of('list_captures').length === 3, 'cleared load');
    expect(backend.of('list_captures')[2].search).toBeNull();
    expect(o.cspErrors).toEqual([]);
    await o.context.close();
  });

  it('takes Esc in order: question, search, clean-up view, then closes the window', async () => {
    const o = await open();
    const { page, backend } = o;
    await page.fill('.ar-search-input', 'x');
    await page.click('.ar-link:has-text("Manage storage")');
    expect(await page.title()).toBe('Manage storage');
    await page.click('.ar-row >> nth=0');
    await page.click('.ar-selbar .ar-danger');
    await page.locator('.ar-dialog').waitFor();
    await page.locator('body').focus();
    await page.keyboard.press('Escape');
    expect(await page.locator('.ar-dialog').count()).toBe(0);
    await page.keyboard.press('Escape');
    expect(await page.locator('.ar-top .ar-title').textContent()).toBe('Manage storage'); // search cleared first
    await page.keyboard.press('Escape');
    expect(await page.locator('.ar-search-input').inputValue()).toBe('');
    expect(await page.title()).toBe('Library');
    expect(backend.names()).not.toContain('plugin:window|close');
    await page.locator('body').focus();
    await page.keyboard.press('Escape');
    await until(() => backend.names().includes('plugin:window|close'), 'close');
    await o.context.close();
  });

  it('places the menu below a card, or above one near the bottom', async () => {
    const many = Array.from({ length: 24 }, (_, i) => row(`r${i}`, { created_at: NOW - (i + 1) * MIN }));
    const o = await open(libraryBackend(many));
    const { page } = o;
    const first = page.locator('.ar-card').first();
    await first.hover();
    await first.locator('.ar-act[title="More"]').click();
    const button = await first.locator('.ar-act[title="More"]').boundingBox();
    const menu = await page.locator('.ar-menu').boundingBox();
    expect(menu!.y).toBeCloseTo(button!.y + button!.height + 4, 0);
    expect(await page.locator('.ar-menu-item').allTextContents()).toEqual(['Open in editor', 'Open folder', 'Rename']);
    // A second click on the same More closes it.
    await first.locator('.ar-act[title="More"]').click();
    expect(await page.locator('.ar-menu').count()).toBe(0);

    const low = page.locator('.ar-card').nth(4);
    await low.scrollIntoViewIfNeeded();
    await page.locator('.ar-list').evaluate((el) => (el.scrollTop = 0));
    const boxes = await page.locator('.ar-card').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().bottom));
    const lowIndex = boxes.findIndex((b) => b > 680 - 140 && b < 680);
    const card = page.locator('.ar-card').nth(lowIndex);
    await card.hover();
    await card.locator('.ar-act[title="More"]').click();
    const b2 = await card.locator('.ar-act[title="More"]').boundingBox();
    const m2 = await page.locator('.ar-menu').boundingBox();
    expect(m2!.y + m2!.height).toBeCloseTo(b2!.y - 4, 0);
    await page.keyboard.press('Escape');
    expect(await page.locator('.ar-menu').count()).toBe(0);
    await o.context.close();
  });

  it('views an entry, copies it with C and closes on success', async () => {
    const o = await open();
    const { page, backend } = o;
    await page.locator('.ar-card').first().click();
    const img = page.locator('.ar-viewer img');
    await img.waitFor();
    expect(await img.getAttribute('src')).toBe(`/fixtures/${encodeURIComponent(ROWS[0].archive_path as string)}`);
    expect(await page.locator('.ar-viewer-text').textContent()).toBe('Code — main.cpp — Image · 2025-06-04');
    await page.keyboard.press('Control+c');
    await until(() => backend.of('copy_capture').length === 1, 'copy');
    await page.locator('.ar-viewer').waitFor({ state: 'detached' });
    // Esc closes the viewer and nothing else.
    await page.locator('.ar-card').nth(1).click();
    await page.locator('.ar-viewer').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.ar-viewer').waitFor({ state: 'detached' });
    expect(backend.names()).not.toContain('plugin:window|close');
    await o.context.close();
  });

  it('renaming to spaces clears the memo; an undone deletion comes back in date order', async () => {
    const o = await open();
    const { page, backend } = o;
    await page.locator('.ar-name').nth(2).dblclick();
    const box = page.locator('.ar-rename');
    expect(await box.inputValue()).toBe('Receipt');
    await box.fill('   ');
    await box.press('Enter');
    await until(() => backend.of('set_capture_memo').length === 1, 'rename');
    expect(backend.of('set_capture_memo')[0]).toEqual({ uuid: 'c', memo: null });

    const card = page.locator('.ar-card[data-uuid=a]');
    await card.hover();
    await card.locator('.ar-act[title="Delete"]').click();
    await until(() => backend.of('delete_capture').length === 1, 'delete');
    expect(await page.locator('.ar-undo').textContent()).toContain('File deleted.');
    expect(await page.locator('.ar-card').count()).toBe(2);
    await page.click('.ar-undo-btn');
    await until(() => backend.of('restore_capture').length === 1, 'restore');
    expect(await page.locator('.ar-card').evaluateAll((els) => els.map((e) => e.getAttribute('data-uuid')))).toEqual(['a', 'b', 'c']);
    await page.clock.runFor(6000);
    expect(backend.of('finalize_delete')).toEqual([]);
    await o.context.close();
  });

  it('asks before replacing a dirty editor, then forces', async () => {
    const backend = libraryBackend(ROWS).on('open_capture_in_editor', (args: Record<string, unknown>) => {
      if (args.force !== true) throw new Error('E_EDITOR_DIRTY');
      return null;
    });
    const o = await open(backend);
    const { page } = o;
    const card = page.locator('.ar-card').first();
    await card.hover();
    await card.locator('.ar-act[title="More"]').click();
    await page.click('.ar-menu-item:has-text("Open in editor")');
    await page.locator('.cfm-dialog').waitFor();
    expect(await page.locator('.cfm-title').textContent()).toBe('An image is currently being edited');
    await page.click('.cfm-confirm');
    await until(() => backend.of('open_capture_in_editor').length === 2, 'forced edit');
    expect(backend.of('open_capture_in_editor')).toEqual([
      { uuid: 'a', force: false },
      { uuid: 'a', force: true },
    ]);
    await o.context.close();
  });

  it('closing with a pending deletion makes it final first', async () => {
    const o = await open();
    const { page, backend } = o;
    const card = page.locator('.ar-card[data-uuid=b]');
    await card.hover();
    await card.locator('.ar-act[title="Delete"]').click();
    await until(() => backend.of('delete_capture').length === 1, 'delete');
    await page.keyboard.press('Control+w');
    await until(() => backend.names().includes('plugin:window|close'), 'close');
    const names = backend.names();
    expect(names.indexOf('finalize_delete')).toBeGreaterThan(-1);
    expect(names.indexOf('finalize_delete')).toBeLessThan(names.indexOf('plugin:window|close'));
    expect(backend.of('finalize_delete')).toEqual([{ uuid: 'b' }]);
    await o.context.close();
  });

  it('keeps its relative times with the clock while the window stays open', async () => {
    const o = await open();
    const { page } = o;
    expect(await page.locator('.ar-time').first().textContent()).toBe('5m ago');
    await page.clock.runFor(2 * MIN);
    await page.locator('.ar-card[data-uuid=a] .ar-time', { hasText: /^7m ago$/ }).waitFor();
    await page.clock.runFor(60 * MIN);
    await page.locator('.ar-card[data-uuid=a] .ar-time', { hasText: /^1h ago$/ }).waitFor();
    await o.context.close();
  });

  it('counts one and many in both languages', async () => {
    for (const [lang, one, two, question] of [
      ['en', '1 result', '2 results', 'Delete 1 item?'],
      ['ko', '검색 결과 1개', '검색 결과 2개', '1개 항목을 삭제할까요?'],
    ] as const) {
      const notes = [row('n1', { memo: 'Receipt one' }), row('n2', { memo: 'Receipt two' }), row('n3', { memo: 'Invoice' })];
      const o = await open(libraryBackend(notes), lang);
      const { page, backend } = o;
      const loads = backend.of('list_captures').length;
      await page.fill('.ar-search-input', 'invoice');
      await page.clock.runFor(250);
      await until(() => backend.of('list_captures').length === loads + 1, 'search load');
      await page.locator('.ar-count span', { hasText: new RegExp(`^${one}$`) }).waitFor();
      await page.fill('.ar-search-input', 'receipt');
      await page.clock.runFor(250);
      await page.locator('.ar-count span', { hasText: new RegExp(`^${two}$`) }).waitFor();
      const card = page.locator('.ar-card').first();
      await card.hover();
      await card.locator('.ar-check input').check();
      await page.click('.ar-selbar .ar-danger');
      expect(await page.locator('.ar-dialog-title').textContent()).toBe(question);
      await o.context.close();
    }
  });

  it('opens a library of 100,000 entries with one page, draws only what is in view and gathers announcements', async () => {
    const many = Array.from({ length: 100_000 }, (_, i) => row(`m${i}`, { created_at: NOW - i * 20 * MIN }));
    const o = await open(libraryBackend(many));
    const { page, backend } = o;
    expect(backend.of('list_captures').map((a) => [a.offset, a.limit])).toEqual([[0, 120]]);
    expect(await page.locator('.ar-count span').first().textContent()).toBe('100000 total');
    const drawn = () => page.locator('.ar-card').count();
    expect(await drawn()).toBeLessThan(120);
    // Scrolling on asks for the next pages, and what is drawn stays about a screen's worth.
    for (let i = 1; i <= 3; i++) {
      await page.locator('.ar-list').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(() => backend.of('list_captures').length === i + 1, `page ${i + 1}`);
      expect(backend.of('list_captures')[i].offset).toBe(120 * i);
    }
    expect(await drawn()).toBeGreaterThan(0);
    expect(await drawn()).toBeLessThan(120);
    // A burst of announcements (thumbnails being made) is read as one stretch of what is
    // loaded, and one look around the last loaded row for those beyond it; no counts.
    const before = backend.of('list_captures').length;
    const summaries = backend.of('library_summary').length;
    await page.evaluate(() => {
      const bridge = (window as unknown as { lumivane: { deliver(m: { event: string; payload: unknown }): void } }).lumivane;
      for (let i = 0; i < 1000; i++) bridge.deliver({ event: 'capture-indexed', payload: `m${i}` });
    });
    await page.clock.runFor(499);
    expect(backend.of('list_captures').length).toBe(before);
    await page.clock.runFor(1);
    await until(() => backend.of('list_captures').length === before + 2, 'the stretch and the look past it');
    expect(backend.of('list_captures').slice(before).map((a) => [a.offset, a.limit])).toEqual([
      [0, 480],
      [479, 2],
    ]);
    await page.clock.runFor(5000);
    expect(backend.of('list_captures').length).toBe(before + 2);
    expect(backend.of('library_summary').length).toBe(summaries);
    await o.context.close();
  });

  it('updates the card an announcement names in place, without reading the list or the counts again', async () => {
    const rows = [row('a'), row('b', { created_at: NOW - 10 * MIN, thumb_path: null }), row('c', { created_at: NOW - 20 * MIN })];
    const o = await open(libraryBackend(rows));
    const { page, backend } = o;
    expect(await page.locator('.ar-card[data-uuid="b"] img.ar-thumb-img').count()).toBe(0);
    // The cards on the page now, to show they are the same elements afterwards.
    await page.evaluate(() => document.querySelectorAll('.ar-card').forEach((el) => ((el as HTMLElement & { kept?: boolean }).kept = true)));
    const lists = backend.of('list_captures').length;
    const summaries = backend.of('library_summary').length;
    const usages = backend.of('archive_usage').length;
    // The backfill made b's thumbnail and the user named it elsewhere.
    rows[1] = { ...rows[1], thumb_path: '/home/me/.local/share/Lumivane/Thumbnails/b.jpg', memo: 'Invoice' };
    await page.evaluate(() =>
      (window as unknown as { lumivane: { deliver(m: { event: string; payload: unknown }): void } }).lumivane.deliver({ event: 'capture-indexed', payload: 'b' }),
    );
    await page.clock.runFor(500);
    await until(() => backend.of('list_captures').length === lists + 1, 'b read again');
    expect(backend.of('list_captures')[lists]).toMatchObject({ offset: 1, limit: 1 });
    await page.locator('.ar-card[data-uuid="b"] img.ar-thumb-img').waitFor();
    expect(await page.locator('.ar-card[data-uuid="b"] img.ar-thumb-img').getAttribute('src')).toContain(encodeURIComponent('Thumbnails/b.jpg'));
    expect(await page.locator('.ar-card[data-uuid="b"] .ar-name').textContent()).toBe('Invoice');
    expect(await page.evaluate(() => [...document.querySelectorAll('.ar-card')].map((el) => (el as HTMLElement & { kept?: boolean }).kept === true))).toEqual([true, true, true]);
    // Well after: still no list, counts or usage asked for.
    await page.clock.runFor(30_000);
    expect(backend.of('list_captures').length).toBe(lists + 1);
    expect(backend.of('library_summary').length).toBe(summaries);
    expect(backend.of('archive_usage').length).toBe(usages);
    await o.context.close();
  });
});
