import { describe, expect, it } from 'vitest';
import type { CaptureRow, LibrarySummary } from '../../shell/types';
import { captureRow } from '../../../tests/captureRow';
import { ALL_ENTRIES, CHANGE_BATCH_MS, LibraryFeed, PAGE_SIZE, SUMMARY_AFTER_CHANGE_MS, type FeedQuery, type FeedState, type ListOrderName } from './libraryFeed';

// A library of `n` entries, newest first, answered by offset and limit as the native side does.
// Each entry is made when it is first read: the feed must never read a large library whole,
// and making 100,000 rows up front cost seconds of a loaded machine. A `sorted` library is
// filtered by the search (in the memo) and put in the asked order for every answer instead.
function library(n: number, sorted = false) {
  const made = (target: CaptureRow[], key: string | symbol) => {
    if (typeof key === 'string' && /^\d+$/.test(key)) {
      const i = Number(key);
      if (i < target.length && !(i in target))
        target[i] = captureRow(`e${i}`, { created_at: 1_000_000 - i, ...(sorted ? { file_size: sizes(i, n) } : {}) });
    }
  };
  const rows: CaptureRow[] = new Proxy(new Array<CaptureRow>(n), {
    get(target, key, receiver) {
      made(target, key);
      return Reflect.get(target, key, receiver);
    },
    has(target, key) {
      made(target, key);
      return Reflect.has(target, key);
    },
  });
  const calls: { cmd: string; args: object & Record<string, unknown> }[] = [];
  const pending: { run: () => void; done: boolean }[] = [];
  const byCall = new WeakMap<object, (typeof pending)[number]>();
  const timers: { fn: () => void; at: number }[] = [];
  let now = 0;
  let state: FeedState | null = null;
  // The answer is what the library holds when asked; it comes when the test lets it.
  const answer = <T,>(call: object, v: T) =>
    new Promise<T>((r) => {
      const p = { run: () => r(v), done: false };
      pending.push(p);
      byCall.set(call, p);
    });
  const view = (a: FeedQuery) => {
    if (!sorted) return rows;
    const search = a.search;
    return rows.filter((r) => search === null || (r.memo ?? '').includes(search)).sort(order(a.order));
  };
  const feed = new LibraryFeed({
    list: (a) => {
      const call = { cmd: 'list', args: { ...a } };
      calls.push(call);
      return answer(call, view(a).slice(a.offset, a.offset + a.limit));
    },
    summary: (a) => {
      const call = { cmd: 'summary', args: { ...a } };
      calls.push(call);
      return answer<LibrarySummary>(call, { matched: rows.length, total: rows.length, pinned: 0, sources: [] });
    },
    setTimer: (fn, ms) => {
      const t = { fn, at: now + ms };
      timers.push(t);
      return t;
    },
    clearTimer: (h) => {
      const i = timers.indexOf(h as (typeof timers)[number]);
      if (i >= 0) timers.splice(i, 1);
    },
    onChange: (s) => (state = s),
  });
  return {
    rows,
    calls,
    feed,
    get state() {
      return state!;
    },
    /** Answers every call made so far. */
    async settle() {
      while (pending.length > 0) {
        const p = pending.shift()!;
        if (!p.done) p.run();
      }
      await new Promise((r) => setTimeout(r, 0));
    },
    /** Answers one call, ahead of those asked for before it. */
    async answer(call: object) {
      const p = byCall.get(call)!;
      p.done = true;
      p.run();
      await new Promise((r) => setTimeout(r, 0));
    },
    advance(ms: number) {
      now += ms;
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
    },
  };
}

// Sizes in an order of their own (37 shares no factor with the libraries' lengths).
const sizes = (i: number, n: number) => (((i * 37) % n) + 1) * 1000;

// The native side's list orders.
function order(name: ListOrderName): (a: CaptureRow, b: CaptureRow) => number {
  if (name === 'largest') return (a, b) => b.file_size - a.file_size;
  if (name === 'oldest') return (a, b) => a.created_at - b.created_at;
  return (a, b) => b.created_at - a.created_at;
}

const ORDERS: ListOrderName[] = ['newest', 'oldest', 'largest'];

describe('library feed', () => {
  it('opens a large library with one page and its counts, then pages on', async () => {
    const lib = library(100_000);
    lib.feed.reset(ALL_ENTRIES);
    expect(lib.state.loading).toBe(true);
    // The counts only after the first page: they would hold it back.
    expect(lib.calls.map((c) => c.cmd)).toEqual(['list']);
    await lib.settle();
    await lib.settle();
    expect(lib.calls.map((c) => c.cmd)).toEqual(['list', 'summary']);
    expect(lib.calls[0].args).toMatchObject({ offset: 0, limit: PAGE_SIZE, order: 'newest' });
    expect(lib.state.rows).toHaveLength(PAGE_SIZE);
    expect(lib.state.summary?.matched).toBe(100_000);
    expect(lib.state.done).toBe(false);
    lib.feed.more();
    lib.feed.more(); // one page at a time
    await lib.settle();
    expect(lib.calls.filter((c) => c.cmd === 'list').map((c) => c.args.offset)).toEqual([0, PAGE_SIZE]);
    expect(lib.state.rows.map((r) => r.uuid).slice(PAGE_SIZE - 1, PAGE_SIZE + 1)).toEqual([`e${PAGE_SIZE - 1}`, `e${PAGE_SIZE}`]);
  });

  it('gathers a burst of changes into one refresh of what is loaded', async () => {
    const lib = library(1000);
    lib.feed.reset(ALL_ENTRIES);
    await lib.settle();
    lib.feed.more();
    await lib.settle();
    lib.calls.length = 0;
    for (let i = 0; i < 500; i++) lib.feed.changed();
    lib.advance(CHANGE_BATCH_MS - 1);
    expect(lib.calls).toEqual([]);
    lib.advance(1);
    await lib.settle();
    expect(lib.calls.map((c) => c.cmd)).toEqual(['list', 'summary']);
    expect(lib.calls[0].args).toMatchObject({ offset: 0, limit: 2 * PAGE_SIZE });
    expect(lib.state.rows).toHaveLength(2 * PAGE_SIZE);
  });

  it('drops the answers of a query that was replaced', async () => {
    const lib = library(10);
    lib.feed.reset(ALL_ENTRIES);
    const gifs: FeedQuery = { ...ALL_ENTRIES, mediaType: 'gif' };
    lib.feed.reset(gifs);
    await lib.settle();
    expect(lib.calls.filter((c) => c.cmd === 'list').map((c) => c.args.mediaType)).toEqual([null, 'gif']);
    expect(lib.state.done).toBe(true);
    expect(lib.state.loading).toBe(false);
  });

  it('takes entries out and puts them back in the list order', async () => {
    const lib = library(5);
    lib.feed.reset(ALL_ENTRIES);
    await lib.settle();
    const gone = lib.state.rows.filter((r) => r.uuid === 'e1' || r.uuid === 'e3');
    lib.feed.remove(new Set(['e1', 'e3']));
    expect(lib.state.rows.map((r) => r.uuid)).toEqual(['e0', 'e2', 'e4']);
    lib.feed.restore(gone);
    expect(lib.state.rows.map((r) => r.uuid)).toEqual(['e0', 'e1', 'e2', 'e3', 'e4']);
  });

  // One loaded library of 300 entries, two pages of it held, nothing asked for since.
  async function held() {
    const lib = library(300);
    lib.feed.reset(ALL_ENTRIES);
    await lib.settle();
    lib.feed.more();
    await lib.settle();
    lib.calls.length = 0;
    return lib;
  }

  it('reads an entry that was named again by itself and replaces only its card', async () => {
    const lib = await held();
    const before = lib.state.rows;
    lib.rows[130] = { ...lib.rows[130], thumb_path: '/t/new.jpg', memo: 'Receipt' };
    lib.feed.changed('e130');
    lib.feed.changed('e130');
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    expect(lib.calls).toEqual([{ cmd: 'list', args: expect.objectContaining({ offset: 130, limit: 1, order: 'newest' }) }]);
    expect(lib.state.rows[130]).toMatchObject({ thumb_path: '/t/new.jpg', memo: 'Receipt' });
    expect(lib.state.rows).toHaveLength(before.length);
    expect(lib.state.rows.filter((r, i) => r !== before[i]).map((r) => r.uuid)).toEqual(['e130']);
    // Nothing else follows: no counts, no list, however long the page stays.
    lib.advance(10 * SUMMARY_AFTER_CHANGE_MS);
    await lib.settle();
    expect(lib.calls).toHaveLength(1);
  });

  it('reads the stretch from the first entry still waiting for its thumbnail, which the backfill names last', async () => {
    const lib = library(300);
    for (let i = 2; i < 300; i++) lib.rows[i] = { ...lib.rows[i], thumb_path: null };
    lib.feed.reset(ALL_ENTRIES);
    await lib.settle();
    lib.calls.length = 0;
    // The backfill finished e2 to e9, newest first, and named only e9.
    for (let i = 2; i < 10; i++) lib.rows[i] = { ...lib.rows[i], thumb_path: `/t/e${i}.jpg` };
    lib.feed.changed('e9');
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    expect(lib.calls.map((c) => [c.cmd, c.args.offset, c.args.limit])).toEqual([['list', 2, 8]]);
    expect(lib.state.rows.slice(0, 11).map((r) => r.thumb_path !== null)).toEqual([...Array(10).fill(true), false]);
  });

  const whole = (lib: Awaited<ReturnType<typeof held>>) => lib.calls.map((c) => [c.cmd, c.args.offset, c.args.limit]);
  it.each([
    ['a change that names nothing', (lib: Awaited<ReturnType<typeof held>>) => lib.feed.changed()],
    ['an empty name', (lib: Awaited<ReturnType<typeof held>>) => lib.feed.changed('')],
    [
      'a loaded entry deleted elsewhere',
      (lib: Awaited<ReturnType<typeof held>>) => {
        lib.rows.splice(5, 1);
        lib.feed.changed('e5');
      },
    ],
  ])('reads everything loaded again with its counts after %s', async (_what, change) => {
    const lib = await held();
    change(lib);
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    await lib.settle();
    const calls = whole(lib);
    expect(calls.slice(-2)).toEqual([
      ['list', 0, 2 * PAGE_SIZE],
      ['summary', undefined, undefined],
    ]);
    expect(lib.state.rows.map((r) => r.uuid)).toEqual(lib.rows.slice(0, 2 * PAGE_SIZE).map((r) => r.uuid));
  });

  it('takes a new entry at the head of the list in with the counts; one beyond what is loaded only counts, later', async () => {
    const lib = await held();
    lib.rows.unshift(captureRow('new', { created_at: 2_000_000 }));
    lib.feed.changed('new');
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    await lib.settle();
    expect(whole(lib)).toEqual([
      ['list', 2 * PAGE_SIZE - 1, 2],
      ['list', 0, 2 * PAGE_SIZE],
      ['summary', undefined, undefined],
    ]);
    expect(lib.state.rows[0].uuid).toBe('new');
    lib.calls.length = 0;
    // Thumbnails made far down the library: no card to update, counts not asked for at once.
    for (let i = 250; i < 260; i++) lib.feed.changed(`e${i}`);
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    for (let i = 260; i < 270; i++) lib.feed.changed(`e${i}`);
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    expect(whole(lib)).toEqual([
      ['list', 2 * PAGE_SIZE - 1, 2],
      ['list', 2 * PAGE_SIZE - 1, 2],
    ]);
    lib.advance(SUMMARY_AFTER_CHANGE_MS);
    await lib.settle();
    expect(whole(lib).slice(2)).toEqual([['summary', undefined, undefined]]);
  });

  it('keeps a first page on its way through announcements and applies them once it came', async () => {
    const lib = library(300);
    lib.feed.reset(ALL_ENTRIES);
    lib.rows[3] = { ...lib.rows[3], memo: 'later' };
    lib.feed.changed('e3');
    lib.advance(CHANGE_BATCH_MS);
    lib.advance(CHANGE_BATCH_MS);
    expect(lib.calls.map((c) => c.cmd)).toEqual(['list']);
    await lib.settle();
    expect(lib.state.rows).toHaveLength(PAGE_SIZE);
    lib.advance(CHANGE_BATCH_MS);
    await lib.settle();
    expect(lib.calls.map((c) => [c.cmd, c.args.offset, c.args.limit])).toEqual([
      ['list', 0, PAGE_SIZE],
      ['summary', undefined, undefined],
      ['list', 3, 1],
    ]);
    expect(lib.state.rows[3].memo).toBe('later');
  });

  // A sorted library of `n` entries in `order`, its first `pages` pages loaded, nothing asked since.
  async function loaded(n: number, name: ListOrderName, pages: number, query: Partial<FeedQuery> = {}) {
    const lib = library(n, true);
    lib.feed.reset({ ...ALL_ENTRIES, ...query, order: name });
    await lib.settle();
    await lib.settle();
    for (let p = 1; p < pages; p++) {
      lib.feed.more();
      await lib.settle();
    }
    lib.calls.length = 0;
    return lib;
  }
  const listed = (lib: { rows: CaptureRow[] }, name: ListOrderName) => [...lib.rows].sort(order(name));
  // An entry that sorts at `at` in the list: between two neighbours, or after the last one.
  function sortingAt(lib: { rows: CaptureRow[] }, name: ListOrderName, at: number, uuid: string): CaptureRow {
    const list = listed(lib, name);
    const [a, b] = at < list.length ? [list[at - 1], list[at]] : [list[at - 2], list[at - 1]];
    const mid = (x: number, y: number) => (at < list.length ? (x + y) / 2 : y + (y - x) / 2);
    return captureRow(uuid, { created_at: mid(a.created_at, b.created_at), file_size: mid(a.file_size, b.file_size) });
  }

  describe.each(ORDERS)("in the order '%s'", (name) => {
    it.each([
      ['a new entry sorting among the loaded ones', 300, 2, 50, true],
      ['a new entry sorting just before the last loaded one', 300, 2, 2 * PAGE_SIZE - 1, true],
      ['a new entry sorting after everything, all of it loaded', 100, 1, 100, true],
      ['a new entry sorting beyond what is loaded', 300, 2, 2 * PAGE_SIZE + 10, false],
    ])('after %s, reads everything loaded again only when it came into what is loaded', async (_what, n, pages, at, comesIn) => {
      const lib = await loaded(n, name, pages);
      const held = lib.state.rows.length;
      lib.rows.push(sortingAt(lib, name, at, 'new'));
      lib.feed.changed('new');
      lib.advance(CHANGE_BATCH_MS);
      await lib.settle();
      await lib.settle();
      expect(whole(lib)[0]).toEqual(['list', held - 1, 2]);
      if (comesIn) {
        expect(whole(lib).slice(1)).toEqual([
          ['list', 0, Math.max(PAGE_SIZE, held)],
          ['summary', undefined, undefined],
        ]);
        expect(lib.state.rows.map((r) => r.uuid)).toEqual(
          listed(lib, name)
            .slice(0, Math.max(PAGE_SIZE, held))
            .map((r) => r.uuid),
        );
        expect(lib.state.rows.findIndex((r) => r.uuid === 'new')).toBe(at);
      } else {
        expect(whole(lib)).toHaveLength(1);
        lib.advance(SUMMARY_AFTER_CHANGE_MS);
        await lib.settle();
        expect(whole(lib).slice(1)).toEqual([['summary', undefined, undefined]]);
        expect(lib.state.rows).toHaveLength(held);
      }
    });

    it('takes in an entry the search now keeps among the loaded ones', async () => {
      const lib = library(300, true);
      // Every other entry is a receipt: 150 of them, a page of 120 loaded.
      for (let i = 0; i < 300; i += 2) lib.rows[i] = { ...lib.rows[i], memo: 'receipt' };
      lib.feed.reset({ ...ALL_ENTRIES, search: 'receipt', order: name });
      await lib.settle();
      await lib.settle();
      lib.calls.length = 0;
      const odd = listed(lib, name).filter((r) => Number(r.uuid.slice(1)) % 2 === 1)[20];
      const i = lib.rows.indexOf(odd);
      lib.rows[i] = { ...odd, memo: 'receipt, paid' };
      lib.feed.changed(odd.uuid);
      lib.advance(CHANGE_BATCH_MS);
      await lib.settle();
      await lib.settle();
      expect(whole(lib)).toEqual([
        ['list', PAGE_SIZE - 1, 2],
        ['list', 0, PAGE_SIZE],
        ['summary', undefined, undefined],
      ]);
      expect(lib.state.rows.some((r) => r.uuid === odd.uuid)).toBe(true);
    });

    it('reads every loaded image the backfill finished before the one it names', async () => {
      const lib = library(100, true);
      for (let i = 2; i < 100; i++) lib.rows[i] = { ...lib.rows[i], thumb_path: null };
      lib.feed.reset({ ...ALL_ENTRIES, order: name });
      await lib.settle();
      await lib.settle();
      expect(lib.state.done).toBe(true);
      lib.calls.length = 0;
      // The backfill finished e2 to e9, newest first, and named only e9.
      for (let i = 2; i < 10; i++) lib.rows[i] = { ...lib.rows[i], thumb_path: `/t/e${i}.jpg` };
      lib.feed.changed('e9');
      lib.advance(CHANGE_BATCH_MS);
      await lib.settle();
      const at = lib.state.rows.map((r, k) => (Number(r.uuid.slice(1)) < 10 && Number(r.uuid.slice(1)) >= 2 ? k : -1)).filter((k) => k >= 0);
      expect(whole(lib)).toEqual([['list', Math.min(...at), Math.max(...at) - Math.min(...at) + 1]]);
      expect(lib.state.rows.filter((r) => r.thumb_path !== null).map((r) => r.uuid).sort()).toEqual(
        Array.from({ length: 10 }, (_, k) => `e${k}`).sort(),
      );
    });

    it.each([
      ['an earlier read of the entry', (lib: Awaited<ReturnType<typeof loaded>>, uuid: string) => lib.feed.changed(uuid)],
      ['a read of everything loaded', (lib: Awaited<ReturnType<typeof loaded>>) => lib.feed.changed()],
    ])('keeps the newer answer for an entry when %s is answered after it', async (_what, before) => {
      const lib = await loaded(300, name, 2);
      const entry = listed(lib, name)[30];
      const i = lib.rows.indexOf(entry);
      lib.rows[i] = { ...entry, memo: 'first' };
      before(lib, entry.uuid);
      lib.advance(CHANGE_BATCH_MS);
      const older = [...lib.calls];
      lib.rows[i] = { ...lib.rows[i], memo: 'second' };
      lib.feed.changed(entry.uuid);
      lib.advance(CHANGE_BATCH_MS);
      const newer = lib.calls.slice(older.length);
      expect(newer.map((c) => [c.cmd, c.args.offset, c.args.limit])).toEqual([['list', 30, 1]]);
      await lib.answer(newer[0]);
      expect(lib.state.rows[30]).toMatchObject({ uuid: entry.uuid, memo: 'second' });
      for (const c of older) await lib.answer(c);
      // The older answer was applied or dropped: every call is answered, nothing else asked.
      expect(lib.calls).toHaveLength(older.length + 1);
      expect(lib.state.rows[30]).toMatchObject({ uuid: entry.uuid, memo: 'second' });
      expect(lib.state.rows.map((r) => r.uuid)).toEqual(
        listed(lib, name)
          .slice(0, 2 * PAGE_SIZE)
          .map((r) => r.uuid),
      );
    });
  });
});
