// The library page's pure model: filters, day groups, titles, captions, the source list, the
// clean-up rows, the menu's place and the order of Esc. Times are local to the web view.
import type { CaptureRow } from '../../shell/types';

export const DAY_MS = 86_400_000;
/** The longest search text the library takes (the native side refuses a longer one). */
export const SEARCH_MAX_CHARS = 1000;

export type TypeChip = 'all' | 'image' | 'video' | 'gif';
export type Period = 'all' | 'today' | 'week' | 'month';
export type CleanOrder = 'size' | 'old';

export interface Filters {
  type: TypeChip;
  period: Period;
  source: string | null;
  favoritesOnly: boolean;
}

export const NO_FILTERS: Filters = { type: 'all', period: 'all', source: null, favoritesOnly: false };

export function filtersActive(f: Filters): boolean {
  return f.type !== 'all' || f.period !== 'all' || f.source !== null || f.favoritesOnly;
}

/** Local midnight of the day holding `t`. */
export function localMidnight(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Whole days from the entry's local day to the reference day (DST days count as one). */
export function daysBack(reference: number, t: number): number {
  return Math.round((localMidnight(reference) - localMidnight(t)) / DAY_MS);
}

/** The earliest `created_at` a period keeps, or null for "all". */
export function periodStart(period: Period, reference: number): number | null {
  if (period === 'all') return null;
  const midnight = localMidnight(reference);
  if (period === 'today') return midnight;
  if (period === 'week') return midnight - 6 * DAY_MS;
  const d = new Date(reference);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

/** The entries that pass every active filter, in their order. One pass. */
export function visibleEntries(entries: readonly CaptureRow[], f: Filters, reference: number): CaptureRow[] {
  const from = periodStart(f.period, reference);
  const type = f.type === 'all' ? null : f.type;
  const source = f.source;
  const fav = f.favoritesOnly;
  if (type === null && source === null && !fav && from === null) return entries.slice();
  return entries.filter(
    (e) =>
      (type === null || e.media_type === type) &&
      (!fav || e.pinned) &&
      (source === null || e.source_app === source) &&
      (from === null || e.created_at >= from),
  );
}

/** Newest first; the list is copied and sorted only when it is not in that order already. */
export function newestFirst(entries: readonly CaptureRow[]): readonly CaptureRow[] {
  for (let i = 1; i < entries.length; i++) {
    if (entries[i].created_at > entries[i - 1].created_at) {
      return entries.slice().sort((a, b) => b.created_at - a.created_at);
    }
  }
  return entries;
}

export interface DayGroup {
  /** Local midnight of the group's day. */
  day: number;
  /** Days before the reference day (0 or less: today). */
  back: number;
  entries: CaptureRow[];
}

/** Consecutive entries of one local day, newest first. */
export function dayGroups(visible: readonly CaptureRow[], reference: number): DayGroup[] {
  const sorted = newestFirst(visible);
  const refMidnight = localMidnight(reference);
  const groups: DayGroup[] = [];
  let current: DayGroup | null = null;
  let dayStart = 0;
  let dayEnd = 0;
  for (const e of sorted) {
    const t = e.created_at;
    if (current === null || t < dayStart || t >= dayEnd) {
      dayStart = localMidnight(t);
      const d = new Date(dayStart);
      dayEnd = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      current = { day: dayStart, back: Math.round((refMidnight - dayStart) / DAY_MS), entries: [] };
      groups.push(current);
    }
    current.entries.push(e);
  }
  return groups;
}

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/** `source_app` without a final ".exe" (any case), its first letter upper case. */
export function appName(sourceApp: string): string {
  const bare = /\.exe$/i.test(sourceApp) ? sourceApp.slice(0, -4) : sourceApp;
  return bare.length === 0 ? bare : bare.charAt(0).toUpperCase() + bare.slice(1);
}

const KINDS = ['region', 'fullscreen', 'virtual', 'window', 'scroll'] as const;

export function entryTitle(row: CaptureRow, t: Translate): string {
  if (row.memo) return row.memo;
  if (row.source_title) return row.source_app ? `${appName(row.source_app)} — ${row.source_title}` : row.source_title;
  if (row.source_app) return `${t('archive.kind.window')} — ${appName(row.source_app)}`;
  const kind = (KINDS as readonly string[]).includes(row.capture_kind ?? '') ? row.capture_kind : 'region';
  return `${t(`archive.kind.${kind}`)} — ${row.width}×${row.height}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local date as YYYY-MM-DD. */
export function formatDate(t: number): string {
  const d = new Date(t);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function groupHeader(g: DayGroup, t: Translate, lang: string): string {
  if (g.back <= 0) return t('archive.group.today');
  if (g.back === 1) return t('archive.group.yesterday');
  return new Intl.DateTimeFormat(lang, { month: 'long', day: 'numeric', weekday: 'short' }).format(g.day);
}

/** The card's time caption. */
export function relativeCaption(reference: number, createdAt: number, t: Translate, lang: string): string {
  const back = daysBack(reference, createdAt);
  if (back <= 0) {
    const minutes = Math.floor((reference - createdAt) / 60_000);
    if (minutes < 1) return t('main.recent.time.justNow');
    if (minutes < 60) return t('main.recent.time.minutesAgo', { n: minutes });
    return t('main.recent.time.hoursAgo', { n: Math.floor(minutes / 60) });
  }
  if (back === 1) {
    const d = new Date(createdAt);
    return `${t('archive.group.yesterday')} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }
  return new Intl.DateTimeFormat(lang, { month: 'short', day: 'numeric' }).format(createdAt);
}

export interface SourceItem {
  app: string;
  count: number;
}

/** Distinct `source_app` values with their counts: most frequent first, ties by first appearance. */
export function sourceList(entries: readonly CaptureRow[]): SourceItem[] {
  const counts = new Map<string, number>();
  for (const e of entries) if (e.source_app) counts.set(e.source_app, (counts.get(e.source_app) ?? 0) + 1);
  // Map keeps insertion order, and the sort is stable.
  return [...counts].map(([app, count]) => ({ app, count })).sort((a, b) => b.count - a.count);
}

export const SOURCES_SHOWN = 5;

export const sizeOf = (e: CaptureRow) => (typeof e.file_size === 'number' && Number.isFinite(e.file_size) ? e.file_size : 0);

/** The clean-up view's rows: loaded entries whose file exists, largest or oldest first. */
export function cleanupRows(entries: readonly CaptureRow[], order: CleanOrder): CaptureRow[] {
  const rows = entries.filter((e) => !e.file_missing);
  if (order === 'size') rows.sort((a, b) => sizeOf(b) - sizeOf(a));
  else rows.sort((a, b) => a.created_at - b.created_at);
  return rows;
}

export function totalSize(entries: readonly CaptureRow[], uuids: ReadonlySet<string>): number {
  let sum = 0;
  for (const e of entries) if (uuids.has(e.uuid)) sum += sizeOf(e);
  return sum;
}

export const MENU_W = 160;
export const MENU_H = 132;

/** The More menu's place beside its button: below unless that runs out of the window. */
export function menuPlace(
  button: { left: number; top: number; bottom: number },
  windowWidth: number,
  windowHeight: number,
): { left: number; top?: number; bottom?: number } {
  const left = Math.min(button.left, windowWidth - (MENU_W + 8));
  if (button.bottom + MENU_H + 8 > windowHeight) return { left, bottom: windowHeight - button.top + 4 };
  return { left, top: button.bottom + 4 };
}

export type EscStep = 'closeQuestion' | 'clearSearch' | 'leaveCleanup' | 'closeWindow';

/** What the general Esc does, in order; null while a layer of its own handles Esc. */
export function escStep(s: {
  layerOpen: boolean;
  inTextField: boolean;
  deleteQuestion: boolean;
  search: string;
  view: 'grid' | 'clean';
}): EscStep | null {
  if (s.layerOpen || s.inTextField) return null;
  if (s.deleteQuestion) return 'closeQuestion';
  if (s.search !== '') return 'clearSearch';
  if (s.view === 'clean') return 'leaveCleanup';
  return 'closeWindow';
}

/** Inserts entries back into a newest-first list. */
export function withRestored(entries: readonly CaptureRow[], back: readonly CaptureRow[]): CaptureRow[] {
  const known = new Set(entries.map((e) => e.uuid));
  return [...entries, ...back.filter((e) => !known.has(e.uuid))].sort((a, b) => b.created_at - a.created_at);
}

// ---- the card grid, drawn for the part of the list on screen ----------------------------

export const CARD_MIN_W = 150;
export const CARD_GAP = 12;
/** Fixed heights (the style sheet holds the same): the day header and a card's caption. */
export const GROUP_HEAD_H = 36;
export const CAPTION_H = 40;
/** The grid's padding below its last row. */
export const GROUP_PAD = 12;

export interface GridLayout {
  cols: number;
  /** The height of one row of cards. */
  rowH: number;
}

/** As many columns of at least 150 pixels as fit, each card a 4:3 thumbnail and its caption. */
export function gridLayout(contentWidth: number): GridLayout {
  const w = Math.max(CARD_MIN_W, contentWidth);
  const cols = Math.max(1, Math.floor((w + CARD_GAP) / (CARD_MIN_W + CARD_GAP)));
  const cardW = (w - CARD_GAP * (cols - 1)) / cols;
  return { cols, rowH: Math.ceil((cardW * 3) / 4) + CAPTION_H };
}

export function groupHeight(n: number, l: GridLayout): number {
  const rows = Math.ceil(n / l.cols);
  return GROUP_HEAD_H + rows * (l.rowH + CARD_GAP) - CARD_GAP + GROUP_PAD;
}

export type GridPart =
  | { kind: 'space'; key: string; height: number }
  | { kind: 'group'; group: DayGroup; before: number; entries: CaptureRow[]; after: number };

/**
 * The groups as the list draws them for the band [top, bottom) of its content: a group out of
 * the band is empty space of its height; a group in it holds the rows of cards in the band and
 * space for the rest. `height` is the whole list's.
 */
export function gridWindow(groups: readonly DayGroup[], l: GridLayout, top: number, bottom: number): { parts: GridPart[]; height: number } {
  const parts: GridPart[] = [];
  let y = 0;
  let space = 0;
  const step = l.rowH + CARD_GAP;
  const flush = (key: string) => {
    if (space > 0) parts.push({ kind: 'space', key, height: space });
    space = 0;
  };
  for (const g of groups) {
    const h = groupHeight(g.entries.length, l);
    if (y + h <= top || y >= bottom) {
      space += h;
    } else {
      flush(`s${g.day}`);
      const rows = Math.ceil(g.entries.length / l.cols);
      const first = y + GROUP_HEAD_H;
      const r0 = Math.min(rows - 1, Math.max(0, Math.floor((top - first) / step)));
      const r1 = Math.max(r0 + 1, Math.min(rows, Math.ceil((bottom - first) / step)));
      parts.push({
        kind: 'group',
        group: g,
        before: r0 * step,
        entries: g.entries.slice(r0 * l.cols, r1 * l.cols),
        after: (rows - r1) * step,
      });
    }
    y += h;
  }
  flush('end');
  return { parts, height: y };
}
