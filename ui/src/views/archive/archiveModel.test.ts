import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CaptureRow } from '../../shell/types';
import { formatBytes } from '../../shell/format';
import { captureRow } from '../../../tests/captureRow';
import { en } from '../../i18n/en';
import {
  NO_FILTERS,
  appName,
  cleanupRows,
  dayGroups,
  entryTitle,
  escStep,
  groupHeader,
  gridLayout,
  gridWindow,
  groupHeight,
  GROUP_HEAD_H,
  CARD_GAP,
  menuPlace,
  relativeCaption,
  sourceList,
  visibleEntries,
  withRestored,
} from './archiveModel';
import { DeletionController, UNDO_MS } from './deletion';

// A fixed zone with a daylight-saving change (Berlin: 2025-03-30 02:00 → 03:00).
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

function row(uuid: string, over: Partial<CaptureRow> = {}): CaptureRow {
  return captureRow(uuid, { capture_kind: null, file_size: 0, ...over });
}

// i18next-like lookup over the English table, with {{n}}-style values.
const t = (key: string, o?: Record<string, unknown>) => {
  let v: unknown = en;
  for (const k of key.split('.')) v = (v as Record<string, unknown>)[k];
  let s = String(v);
  for (const [k, val] of Object.entries(o ?? {})) s = s.replace(`{{${k}}}`, String(val));
  return s;
};

describe('library page model', () => {
  it('keeps the periods from local midnight, across the daylight-saving change', () => {
    const ref = local(2025, 4, 2, 10, 0); // Wednesday, summer time
    const at = (d: number, h: number) => row(`${d}-${h}`, { created_at: local(2025, 3, 0 + d, h) });
    const entries = [
      row('today', { created_at: local(2025, 4, 2, 0, 0) }),
      row('yesterday-late', { created_at: local(2025, 4, 1, 23, 59) }),
      row('week-first', { created_at: local(2025, 3, 27, 0, 0) }),
      row('week-before', { created_at: local(2025, 3, 26, 23, 59) }),
      row('month-first', { created_at: local(2025, 4, 1, 0, 0) }),
      at(31, 12),
    ];
    const ids = (p: 'today' | 'week' | 'month') => visibleEntries(entries, { ...NO_FILTERS, period: p }, ref).map((e) => e.uuid);
    expect(ids('today')).toEqual(['today']);
    // 6 × 24 h back from midnight: the DST night makes the week start at 23:00 on the 26th.
    expect(ids('week')).toEqual(['today', 'yesterday-late', 'week-first', 'week-before', 'month-first', '31-12']);
    expect(ids('month')).toEqual(['today', 'yesterday-late', 'month-first']);
  });

  it('filters by type, favourites and source', () => {
    const entries = [
      row('a', { media_type: 'gif', pinned: true, source_app: 'code' }),
      row('b', { media_type: 'image', source_app: 'code' }),
      row('c', { media_type: 'video', pinned: true }),
    ];
    const f = (over: object) => visibleEntries(entries, { ...NO_FILTERS, ...over }, 0).map((e) => e.uuid);
    expect(f({})).toEqual(['a', 'b', 'c']);
    expect(f({ type: 'gif' })).toEqual(['a']);
    expect(f({ favoritesOnly: true })).toEqual(['a', 'c']);
    expect(f({ source: 'code' })).toEqual(['a', 'b']);
    expect(f({ source: 'code', favoritesOnly: true, type: 'image' })).toEqual([]);
  });

  it('groups by local day with Today, Yesterday and dated headers', () => {
    const ref = local(2025, 3, 31, 9, 0);
    const entries = [
      row('old', { created_at: local(2025, 3, 28, 8) }),
      row('t1', { created_at: local(2025, 3, 31, 8) }),
      row('y', { created_at: local(2025, 3, 30, 23, 59) }),
      row('dst', { created_at: local(2025, 3, 30, 1, 0) }),
      row('t2', { created_at: local(2025, 3, 31, 0, 0) }),
    ];
    const groups = dayGroups(entries, ref);
    expect(groups.map((g) => [g.back, g.entries.map((e) => e.uuid)])).toEqual([
      [0, ['t1', 't2']],
      [1, ['y', 'dst']],
      [3, ['old']],
    ]);
    expect(groups.map((g) => groupHeader(g, t, 'en'))).toEqual(['Today', 'Yesterday', 'Fri, March 28']);
  });

  it('writes captions: minutes, hours, yesterday with the time, then the date', () => {
    const ref = local(2025, 6, 1, 12, 0);
    expect(relativeCaption(ref, ref - 30_000, t, 'en')).toBe('Just now');
    expect(relativeCaption(ref, ref - 59 * 60_000, t, 'en')).toBe('59m ago');
    expect(relativeCaption(ref, ref - 60 * 60_000, t, 'en')).toBe('1h ago');
    expect(relativeCaption(ref, local(2025, 5, 31, 23, 59), t, 'en')).toBe('Yesterday 23:59');
    expect(relativeCaption(ref, local(2025, 5, 20, 8, 0), t, 'en')).toBe('May 20');
  });

  it('titles entries: memo, source title, app, kind with size', () => {
    expect(entryTitle(row('a'), t)).toBe('Region — 1280×720');
    expect(entryTitle(row('a', { capture_kind: 'virtual', width: 3840, height: 1080 }), t)).toBe('All monitors — 3840×1080');
    expect(entryTitle(row('a', { capture_kind: 'scroll', width: 600, height: 7000 }), t)).toBe('Scroll — 600×7000');
    expect(entryTitle(row('a', { source_app: 'NOTEPAD.EXE' }), t)).toBe('Window — NOTEPAD');
    expect(entryTitle(row('a', { source_app: 'firefox.exe', source_title: 'Docs' }), t)).toBe('Firefox — Docs');
    expect(entryTitle(row('a', { source_title: 'Docs' }), t)).toBe('Docs');
    expect(entryTitle(row('a', { memo: 'Mine', source_title: 'Docs' }), t)).toBe('Mine');
    expect(entryTitle(row('a', { memo: '', source_title: 'Docs' }), t)).toBe('Docs');
    expect(appName('code.Exe')).toBe('Code');
  });

  it('formats the sizes of the examples', () => {
    expect([999, 1500, 9_999_999, 10_000_000, 1_234_567_890].map(formatBytes)).toEqual([
      '999 B',
      '2 KB',
      '10.0 MB',
      '10 MB',
      '1.2 GB',
    ]);
  });

  it('lists sources by count, ties in order of first appearance', () => {
    const apps = ['b', 'a', 'c', 'a', 'd', 'e', 'f', 'g', 'c'];
    const list = sourceList(apps.map((a, i) => row(String(i), { source_app: a })).concat(row('x')));
    expect(list.map((s) => `${s.app}${s.count}`)).toEqual(['a2', 'c2', 'b1', 'd1', 'e1', 'f1', 'g1']);
    expect(list.length - 5).toBe(2);
  });

  it('orders the clean-up rows and leaves missing files out', () => {
    const entries = [
      row('small', { file_size: 5, created_at: 3 }),
      row('big', { file_size: 50, created_at: 2 }),
      row('gone', { file_size: 500, created_at: 1, file_missing: true }),
      row('null', { file_size: null as unknown as number, created_at: 4 }),
    ];
    expect(cleanupRows(entries, 'size').map((e) => e.uuid)).toEqual(['big', 'small', 'null']);
    expect(cleanupRows(entries, 'old').map((e) => e.uuid)).toEqual(['big', 'small', 'null']);
  });

  it('places the menu below, or above when it would run out of the window', () => {
    expect(menuPlace({ left: 100, top: 200, bottom: 230 }, 960, 680)).toEqual({ left: 100, top: 234 });
    expect(menuPlace({ left: 900, top: 540, bottom: 541 }, 960, 680)).toEqual({ left: 792, bottom: 144 });
    expect(menuPlace({ left: 0, top: 500, bottom: 540 }, 960, 680)).toEqual({ left: 0, top: 544 });
  });

  it('takes Esc in order: question, search, clean-up view, window', () => {
    const base = { layerOpen: false, inTextField: false, deleteQuestion: true, search: 'x', view: 'clean' as const };
    expect(escStep(base)).toBe('closeQuestion');
    expect(escStep({ ...base, deleteQuestion: false })).toBe('clearSearch');
    expect(escStep({ ...base, deleteQuestion: false, search: '' })).toBe('leaveCleanup');
    expect(escStep({ ...base, deleteQuestion: false, search: '', view: 'grid' })).toBe('closeWindow');
    expect(escStep({ ...base, layerOpen: true })).toBeNull();
    expect(escStep({ ...base, inTextField: true })).toBeNull();
  });

  it('puts restored entries back in date order', () => {
    const list = [row('c', { created_at: 30 }), row('a', { created_at: 10 })];
    expect(withRestored(list, [row('d', { created_at: 40 }), row('b', { created_at: 20 })]).map((e) => e.uuid)).toEqual([
      'd',
      'c',
      'b',
      'a',
    ]);
  });
});

describe('deletion with undo', () => {
  // Each command answers when its test says so (`answer`), or at once.
  function controller(opts: { held?: () => boolean; slow?: string[] } = {}) {
    const sent: string[] = [];
    const notices: unknown[] = [];
    const waiting = new Map<string, () => void>();
    const ok = (name: string) => (uuid: string) => {
      sent.push(`${name}:${uuid}`);
      if (!opts.slow?.includes(name)) return Promise.resolve(null);
      return new Promise((resolve) => waiting.set(`${name}:${uuid}`, () => resolve(null)));
    };
    const c = new DeletionController({
      deleteCapture: ok('delete'),
      restoreCapture: ok('restore'),
      finalizeDelete: ok('finalize'),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      notice: (n) => notices.push(n),
      held: opts.held,
    });
    const answer = (call: string) => waiting.get(call)?.();
    return { c, sent, notices, answer };
  }

  it('makes the deletion final after 5 s', async () => {
    vi.useFakeTimers();
    try {
      const { c, sent, notices } = controller();
      c.delete([row('a')], 'single');
      expect(sent).toEqual(['delete:a']);
      await vi.advanceTimersByTimeAsync(UNDO_MS - 1);
      expect(sent).toEqual(['delete:a']);
      await vi.advanceTimersByTimeAsync(1);
      expect(sent).toEqual(['delete:a', 'finalize:a']);
      expect(notices).toEqual([{ kind: 'single', n: 1 }, null]);
      c.delete([], 'bulk');
      expect(notices.length).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a second deletion finalises the first; undo then restores only the second', async () => {
    vi.useFakeTimers();
    try {
      const { c, sent } = controller();
      c.delete([row('a')], 'single');
      await vi.advanceTimersByTimeAsync(1000);
      c.delete([row('b'), row('c')], 'bulk');
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['delete:a', 'delete:b', 'delete:c', 'finalize:a']);
      expect(c.undo().map((e) => e.uuid)).toEqual(['b', 'c']);
      await vi.advanceTimersByTimeAsync(0);
      expect(sent.slice(4)).toEqual(['restore:b', 'restore:c']);
      await vi.advanceTimersByTimeAsync(10 * UNDO_MS);
      expect(sent.filter((s) => s.startsWith('finalize'))).toEqual(['finalize:a']);
      expect(c.undo()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('closing finalises the pending deletion and waits for the answers', async () => {
    vi.useFakeTimers();
    try {
      const { c, sent } = controller();
      c.delete([row('a'), row('b')], 'bulk');
      let done = false;
      void c.finalize().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['delete:a', 'delete:b', 'finalize:a', 'finalize:b']);
      expect(done).toBe(true);
      expect(c.pendingUuids).toEqual([]);
      await vi.advanceTimersByTimeAsync(UNDO_MS);
      expect(sent.length).toBe(4);
    } finally {
      vi.useRealTimers();
    }
  });

  // The native side runs commands side by side: a restore sent before the deletion was
  // answered could be carried out first, leaving the entry deleted.
  it('restores and finalises only once the deletion has been answered', async () => {
    vi.useFakeTimers();
    try {
      const { c, sent, answer } = controller({ slow: ['delete'] });
      c.delete([row('a'), row('b')], 'bulk');
      c.undo();
      await vi.advanceTimersByTimeAsync(1000);
      expect(sent).toEqual(['delete:a', 'delete:b']);
      answer('delete:a');
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['delete:a', 'delete:b']);
      answer('delete:b');
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['delete:a', 'delete:b', 'restore:a', 'restore:b']);

      c.delete([row('c')], 'single');
      void c.finalize();
      await vi.advanceTimersByTimeAsync(100);
      expect(sent.slice(4)).toEqual(['delete:c']);
      answer('delete:c');
      await vi.advanceTimersByTimeAsync(0);
      expect(sent.slice(4)).toEqual(['delete:c', 'finalize:c']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the notice while it is held, and makes the deletion final when let go', async () => {
    vi.useFakeTimers();
    try {
      let held = true;
      const { c, sent, notices } = controller({ held: () => held });
      c.delete([row('a')], 'single');
      await vi.advanceTimersByTimeAsync(3 * UNDO_MS);
      expect(sent).toEqual(['delete:a']);
      expect(notices).toEqual([{ kind: 'single', n: 1 }]);
      // Let go: final at once.
      held = false;
      c.released();
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['delete:a', 'finalize:a']);
      expect(notices).toEqual([{ kind: 'single', n: 1 }, null]);

      // Held and let go within the 5 s: the time still runs out at 5 s; undo meanwhile restores.
      held = true;
      c.delete([row('b')], 'single');
      await vi.advanceTimersByTimeAsync(1000);
      held = false;
      c.released();
      await vi.advanceTimersByTimeAsync(1000);
      expect(sent.slice(2)).toEqual(['delete:b']);
      expect(c.undo().map((e) => e.uuid)).toEqual(['b']);
      await vi.advanceTimersByTimeAsync(UNDO_MS);
      expect(sent.slice(2)).toEqual(['delete:b', 'restore:b']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws the groups in the band and leaves space of their height for the rest', () => {
    const l = gridLayout(928);
    expect(l.cols).toBe(5);
    const step = l.rowH + CARD_GAP;
    // Three days of 100 entries each: 20 rows of cards apiece.
    const groups = [0, 1, 2].map((d) => ({
      day: d,
      back: d,
      entries: Array.from({ length: 100 }, (_, i) => captureRow(`d${d}-${i}`)),
    }));
    const h = groupHeight(100, l);
    expect(h).toBe(GROUP_HEAD_H + 20 * step - CARD_GAP + 12);
    const band = gridWindow(groups, l, h + GROUP_HEAD_H + 3 * step, h + GROUP_HEAD_H + 5 * step);
    expect(band.height).toBe(3 * h);
    expect(band.parts.map((p) => p.kind)).toEqual(['space', 'group', 'space']);
    const g = band.parts[1];
    if (g.kind !== 'group') throw new Error('no group');
    expect(g.group.day).toBe(1);
    expect(g.entries.map((e) => e.uuid)).toEqual(Array.from({ length: 10 }, (_, i) => `d1-${15 + i}`));
    // Space, header, rows and space add up to the group's whole height.
    expect(GROUP_HEAD_H + g.before + 2 * step - CARD_GAP + 12 + g.after).toBe(h);
    // Only a screen's worth is drawn, whatever the library's size.
    const huge = [{ day: 0, back: 0, entries: Array.from({ length: 100_000 }, (_, i) => captureRow(`h${i}`)) }];
    const top = gridWindow(huge, l, 0, 2000);
    const drawn = top.parts.flatMap((p) => (p.kind === 'group' ? p.entries : []));
    expect(drawn.length).toBeLessThanOrEqual(5 * Math.ceil(2000 / step) + 5);
    expect(top.height).toBe(groupHeight(100_000, l));
  });
});

