// The library page's entries, a page at a time: the native side filters, orders and counts,
// the page holds the pages it has asked for. Changes the native side announces are gathered
// and applied together: the entries they name are read again in place, and only a change that
// can move or count entries (an unnamed one, a new, deleted or restored entry) reads what is
// loaded again with its counts, which cost far more than a row on a large library.
import type { CaptureRow, LibrarySummary } from '../../shell/types';
// The query's shape and the first page live with the early read, which every window's entry
// loads: it should not carry the rest of the feed.
import { ALL_ENTRIES, PAGE_SIZE, type FeedQuery, type ListOrderName } from './firstPage';

export { ALL_ENTRIES, PAGE_SIZE, type FeedQuery, type ListOrderName } from './firstPage';

/** The native side's largest answer. */
export const MAX_LIMIT = 10_000;
/** Announcements within this time after the first one become one refresh. */
export const CHANGE_BATCH_MS = 500;
/** Counts asked for again at most this often for changes outside what is loaded. */
export const SUMMARY_AFTER_CHANGE_MS = 10_000;


export interface FeedState {
  rows: CaptureRow[];
  summary: LibrarySummary | null;
  /** True until the first page of the current query has come (or failed). */
  loading: boolean;
  /** Every entry of the query is loaded. */
  done: boolean;
}

export interface FeedPorts {
  list(args: FeedQuery & { offset: number; limit: number }): Promise<CaptureRow[]>;
  summary(args: Omit<FeedQuery, 'order'>): Promise<LibrarySummary>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  onChange(state: FeedState): void;
  /** The counts are asked for again after a change: what the library holds may have changed. */
  onCounts?(): void;
  onError?(what: string, e: unknown): void;
}

export function sameQuery(a: FeedQuery, b: FeedQuery): boolean {
  return (
    a.mediaType === b.mediaType &&
    a.pinnedOnly === b.pinnedOnly &&
    a.search === b.search &&
    a.sourceApp === b.sourceApp &&
    a.since === b.since &&
    a.order === b.order
  );
}

export class LibraryFeed {
  private query: FeedQuery = ALL_ENTRIES;
  private state: FeedState = { rows: [], summary: null, loading: true, done: false };
  /** Answers of an older query or an older refresh are dropped. */
  private generation = 0;
  private paging = false;
  private batch: unknown = null;
  /** The entries named since the batch began; `all` when a change named none. */
  private named = new Set<string>();
  private all = false;
  private summaryTimer: unknown = null;
  /**
   * Reads of rows are numbered as they are asked for: the native side answers on a pool of
   * workers, so an older read may come back after a newer one and must not put back what the
   * newer one replaced. A full read of what is loaded counts as a read of every row.
   */
  private readSeq = 0;
  private wholeSeq = 0;
  private rowSeq = new Map<string, number>();

  constructor(private readonly ports: FeedPorts) {}

  get current(): FeedState {
    return this.state;
  }

  /**
   * Starts over with a new query: its first page, then its counts. The native side reads both
   * under one lock of the library, and on a large library the counts take far longer than a
   * page: asked for together, they could hold the first cards back.
   */
  reset(query: FeedQuery) {
    this.query = query;
    const gen = ++this.generation;
    this.paging = false;
    this.cancelBatch();
    this.set({ rows: [], summary: this.state.summary, loading: true, done: false });
    void this.fetch(gen, 0, PAGE_SIZE, true).then(() => {
      if (gen === this.generation) this.fetchSummary(gen);
    });
  }

  /** The next page, unless one is on its way or everything is loaded. */
  more() {
    if (this.paging || this.state.done || this.state.loading) return;
    this.paging = true;
    this.fetch(this.generation, this.state.rows.length, PAGE_SIZE, false);
  }

  /**
   * Something changed in the library: the entry `uuid`, or anything when it is not given.
   * Every change until shortly after the first is applied together.
   */
  changed(uuid?: string) {
    if (typeof uuid === 'string' && uuid !== '') this.named.add(uuid);
    else this.all = true;
    if (this.batch !== null) return;
    this.batch = this.ports.setTimer(() => {
      this.batch = null;
      this.applyChanges();
    }, CHANGE_BATCH_MS);
  }

  /** What is loaded, read again in one answer (at least a page), and the counts. */
  refresh() {
    this.cancelBatch();
    this.cancelSummary();
    const gen = ++this.generation;
    this.paging = false;
    const limit = Math.min(MAX_LIMIT, Math.max(PAGE_SIZE, this.state.rows.length));
    void this.fetch(gen, 0, limit, true);
    this.fetchSummary(gen);
    this.ports.onCounts?.();
  }

  /** The counts again shortly, once for every change until then (the page's own deletions). */
  countsChanged(ms = CHANGE_BATCH_MS) {
    if (this.summaryTimer !== null) return;
    this.summaryTimer = this.ports.setTimer(() => {
      this.summaryTimer = null;
      this.fetchSummary(this.generation);
      this.ports.onCounts?.();
    }, ms);
  }

  /** Entries taken out on the page (a deletion waiting for its undo). */
  remove(uuids: ReadonlySet<string>) {
    const rows = this.state.rows.filter((r) => !uuids.has(r.uuid));
    if (rows.length !== this.state.rows.length) this.set({ ...this.state, rows });
    this.countsChanged();
  }

  /** Entries put back by an undo, in the list's order. */
  restore(back: readonly CaptureRow[]) {
    const known = new Set(this.state.rows.map((r) => r.uuid));
    const rows = [...this.state.rows, ...back.filter((r) => !known.has(r.uuid))];
    rows.sort(orderOf(this.query.order));
    this.set({ ...this.state, rows });
    this.countsChanged();
  }

  dispose() {
    this.generation++;
    this.cancelBatch();
    this.cancelSummary();
  }

  private cancelBatch() {
    if (this.batch !== null) this.ports.clearTimer(this.batch);
    this.batch = null;
    this.named = new Set();
    this.all = false;
  }

  private cancelSummary() {
    if (this.summaryTimer !== null) this.ports.clearTimer(this.summaryTimer);
    this.summaryTimer = null;
  }

  /**
   * The changes of one batch. Named entries that are loaded are read again as the stretch of
   * the list they lie in, and replaced where they differ; the rest of the list and the counts
   * stay. The thumbnail backfill names only the last entry of those it finished together, and
   * it finishes them newest first: the stretch also takes in every loaded image still waiting
   * for its thumbnail that is not older than a named entry, wherever the list's order puts it.
   * When the stretch no longer lines up (an entry came, went or moved), or a change named
   * nothing, everything loaded is read again with its counts. For a named entry that is not
   * loaded, the list is read around the last loaded row: when that row moved, or everything is
   * loaded and a row follows it, the entry came into what is loaded (a new or restored entry,
   * or one a search now keeps, in whatever order) and everything loaded is read again; otherwise
   * it lies beyond what is loaded, and only the counts are asked for again, and not often.
   */
  private applyChanges() {
    // A first page on its way is not given up for a change (the backfill announces every
    // second while a large library opens): the change is applied to it once it came.
    if (this.state.loading) {
      this.batch = this.ports.setTimer(() => {
        this.batch = null;
        this.applyChanges();
      }, CHANGE_BATCH_MS);
      return;
    }
    const named = this.named;
    const all = this.all;
    this.named = new Set();
    this.all = false;
    if (all) return this.refresh();
    const rows = this.state.rows;
    const gen = this.generation;
    let first = -1;
    let last = -1;
    let oldestNamed = Infinity;
    const loaded = new Set<string>();
    rows.forEach((r, i) => {
      if (!named.has(r.uuid)) return;
      loaded.add(r.uuid);
      if (first < 0) first = i;
      last = i;
      oldestNamed = Math.min(oldestNamed, r.created_at);
    });
    if (last >= 0) {
      rows.forEach((r, i) => {
        if (r.media_type !== 'image' || r.thumb_path || r.created_at < oldestNamed) return;
        first = Math.min(first, i);
        last = Math.max(last, i);
      });
      const seq = ++this.readSeq;
      this.ports
        .list({ ...this.query, offset: first, limit: last - first + 1 })
        .then((answer) => {
          if (gen !== this.generation) return;
          const got = Array.isArray(answer) ? answer : [];
          const now = this.state.rows;
          if (got.length !== last - first + 1 || got.some((r, k) => now[first + k]?.uuid !== r?.uuid)) return this.refresh();
          let next: CaptureRow[] | null = null;
          got.forEach((r, k) => {
            if (seq < this.appliedSeq(r.uuid)) return;
            this.rowSeq.set(r.uuid, seq);
            if (sameRow(now[first + k], r)) return;
            next ??= [...now];
            next[first + k] = r;
          });
          if (next) this.set({ ...this.state, rows: next });
        })
        .catch((e) => {
          if (gen === this.generation) this.ports.onError?.('list', e);
        });
    }
    if (named.size > loaded.size) {
      const end = rows[rows.length - 1];
      const done = this.state.done;
      this.ports
        .list({ ...this.query, offset: Math.max(0, rows.length - 1), limit: rows.length > 0 ? 2 : 1 })
        .then((answer) => {
          if (gen !== this.generation) return;
          const got = Array.isArray(answer) ? answer : [];
          const moved = end ? got[0]?.uuid !== end.uuid : got.length > 0;
          const follows = done && got.length > (end ? 1 : 0);
          if (moved || follows) this.refresh();
          else this.countsChanged(SUMMARY_AFTER_CHANGE_MS);
        })
        .catch((e) => {
          if (gen === this.generation) this.ports.onError?.('list', e);
        });
    }
  }

  /** The number of the last read applied to the row `uuid`. */
  private appliedSeq(uuid: string): number {
    return Math.max(this.wholeSeq, this.rowSeq.get(uuid) ?? 0);
  }

  private set(s: FeedState) {
    this.state = s;
    this.ports.onChange(s);
  }

  /** Settles once the answer was applied or dropped. */
  private fetch(gen: number, offset: number, limit: number, replace: boolean): Promise<void> {
    const seq = ++this.readSeq;
    return this.ports
      .list({ ...this.query, offset, limit })
      .then((answer) => {
        if (gen !== this.generation) return;
        const got = Array.isArray(answer) ? answer : [];
        let rows: CaptureRow[];
        if (replace) {
          // Rows read again by themselves since this read was asked for keep their newer answer.
          const newer = new Map(this.state.rows.filter((r) => (this.rowSeq.get(r.uuid) ?? 0) > seq).map((r) => [r.uuid, r]));
          rows = got.map((r) => newer.get(r?.uuid) ?? r);
          this.wholeSeq = seq;
          for (const [uuid, n] of this.rowSeq) if (n <= seq) this.rowSeq.delete(uuid);
        } else {
          const known = new Set(this.state.rows.map((r) => r.uuid));
          rows = [...this.state.rows, ...got.filter((r) => !known.has(r.uuid))];
        }
        this.paging = false;
        this.set({ ...this.state, rows, loading: false, done: got.length < limit });
      })
      .catch((e) => {
        if (gen !== this.generation) return;
        this.paging = false;
        this.ports.onError?.('list', e);
        this.set({ ...this.state, loading: false, done: true });
      });
  }

  private fetchSummary(gen: number) {
    const { order, ...filters } = this.query;
    this.ports
      .summary(filters)
      .then((summary) => {
        if (gen !== this.generation || !summary || typeof summary !== 'object') return;
        this.set({ ...this.state, summary });
      })
      .catch((e) => {
        if (gen === this.generation) this.ports.onError?.('summary', e);
      });
  }
}

function sameRow(a: CaptureRow | undefined, b: CaptureRow): boolean {
  if (!a) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if ((a as unknown as Record<string, unknown>)[k] !== (b as unknown as Record<string, unknown>)[k]) return false;
  return true;
}

const sizeOf = (e: CaptureRow) => (typeof e.file_size === 'number' && Number.isFinite(e.file_size) ? e.file_size : 0);

function orderOf(order: ListOrderName): (a: CaptureRow, b: CaptureRow) => number {
  if (order === 'largest') return (a, b) => sizeOf(b) - sizeOf(a);
  if (order === 'oldest') return (a, b) => a.created_at - b.created_at;
  return (a, b) => b.created_at - a.created_at;
}
