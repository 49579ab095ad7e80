// The library page's entries, a page at a time: the native side filters, orders and counts,
// the page holds the pages it has asked for. Changes the native side announces are gathered
// and applied together, as one refresh of what is loaded, however many arrive.
import type { CaptureRow, LibrarySummary } from '../../shell/types';

/** Entries asked for at once: a few screens of cards. */
export const PAGE_SIZE = 120;
/** The native side's largest answer. */
export const MAX_LIMIT = 10_000;
/** Announcements within this time after the first one become one refresh. */
export const CHANGE_BATCH_MS = 500;

export type ListOrderName = 'newest' | 'largest' | 'oldest';

export interface FeedQuery {
  mediaType: string | null;
  pinnedOnly: boolean;
  search: string | null;
  sourceApp: string | null;
  since: number | null;
  order: ListOrderName;
}

export const ALL_ENTRIES: FeedQuery = { mediaType: null, pinnedOnly: false, search: null, sourceApp: null, since: null, order: 'newest' };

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

  constructor(private readonly ports: FeedPorts) {}

  get current(): FeedState {
    return this.state;
  }

  /** Starts over with a new query: its first page and its counts. */
  reset(query: FeedQuery) {
    this.query = query;
    const gen = ++this.generation;
    this.paging = false;
    this.cancelBatch();
    this.set({ rows: [], summary: this.state.summary, loading: true, done: false });
    this.fetch(gen, 0, PAGE_SIZE, true);
    this.fetchSummary(gen);
  }

  /** The next page, unless one is on its way or everything is loaded. */
  more() {
    if (this.paging || this.state.done || this.state.loading) return;
    this.paging = true;
    this.fetch(this.generation, this.state.rows.length, PAGE_SIZE, false);
  }

  /** Something changed in the library: one refresh shortly, for every change until then. */
  changed() {
    if (this.batch !== null) return;
    this.batch = this.ports.setTimer(() => {
      this.batch = null;
      this.refresh();
    }, CHANGE_BATCH_MS);
  }

  /** What is loaded, read again in one answer (at least a page), and the counts. */
  refresh() {
    this.cancelBatch();
    const gen = ++this.generation;
    this.paging = false;
    const limit = Math.min(MAX_LIMIT, Math.max(PAGE_SIZE, this.state.rows.length));
    this.fetch(gen, 0, limit, true);
    this.fetchSummary(gen);
  }

  /** Entries taken out on the page (a deletion waiting for its undo). */
  remove(uuids: ReadonlySet<string>) {
    const rows = this.state.rows.filter((r) => !uuids.has(r.uuid));
    if (rows.length !== this.state.rows.length) this.set({ ...this.state, rows });
  }

  /** Entries put back by an undo, in the list's order. */
  restore(back: readonly CaptureRow[]) {
    const known = new Set(this.state.rows.map((r) => r.uuid));
    const rows = [...this.state.rows, ...back.filter((r) => !known.has(r.uuid))];
    rows.sort(orderOf(this.query.order));
    this.set({ ...this.state, rows });
  }

  dispose() {
    this.generation++;
    this.cancelBatch();
  }

  private cancelBatch() {
    if (this.batch !== null) this.ports.clearTimer(this.batch);
    this.batch = null;
  }

  private set(s: FeedState) {
    this.state = s;
    this.ports.onChange(s);
  }

  private fetch(gen: number, offset: number, limit: number, replace: boolean) {
    this.ports
      .list({ ...this.query, offset, limit })
      .then((answer) => {
        if (gen !== this.generation) return;
        const got = Array.isArray(answer) ? answer : [];
        let rows: CaptureRow[];
        if (replace) rows = got;
        else {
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
    const { order: _order, ...filters } = this.query;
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

const sizeOf = (e: CaptureRow) => (typeof e.file_size === 'number' && Number.isFinite(e.file_size) ? e.file_size : 0);

function orderOf(order: ListOrderName): (a: CaptureRow, b: CaptureRow) => number {
  if (order === 'largest') return (a, b) => sizeOf(b) - sizeOf(a);
  if (order === 'oldest') return (a, b) => a.created_at - b.created_at;
  return (a, b) => b.created_at - a.created_at;
}
