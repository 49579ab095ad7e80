import { beforeEach, describe, expect, it, vi } from 'vitest';

const sent: { name: string; args: unknown; answer: Promise<unknown> }[] = [];
const listeners = new Map<string, Set<(payload: unknown) => void>>();
vi.mock('../../shell/commands', () => ({
  command: (name: string, args: unknown) => {
    const answer = Promise.resolve([{ uuid: `answer-${sent.length}` }]);
    sent.push({ name, args, answer });
    return answer;
  },
}));
vi.mock('../../shell/host', () => ({
  subscribe: (event: string, handler: (payload: unknown) => void) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  },
}));
const announce = (payload: unknown) => listeners.get('capture-indexed')?.forEach((h) => h(payload));
const listening = () => listeners.get('capture-indexed')?.size ?? 0;

const { ALL_ENTRIES, PAGE_SIZE, listCaptures, listenToLibraryChanges, readFirstPageEarly } = await import('./firstPage');

const first = { ...ALL_ENTRIES, offset: 0, limit: PAGE_SIZE };

describe('the library first page read while the page loads', () => {
  beforeEach(() => {
    // Whatever an earlier case left is taken away: its early read by a read of another stretch,
    // its watch of the announcements by a listener that ends at once.
    void listCaptures({ ...ALL_ENTRIES, offset: 1, limit: 1 });
    listenToLibraryChanges(() => {})();
    sent.length = 0;
  });

  it('is the answer of the feed first read when that read is the same, and only once', async () => {
    readFirstPageEarly();
    expect(sent).toEqual([{ name: 'list_captures', args: first, answer: expect.any(Promise) }]);
    const taken = listCaptures({ ...first });
    expect(taken).toBe(sent[0].answer);
    expect(sent).toHaveLength(1);
    // A later read of the same stretch (a refresh) asks the native side again.
    const again = listCaptures({ ...first });
    expect(sent).toHaveLength(2);
    expect(await again).toEqual([{ uuid: 'answer-1' }]);
  });

  it('is dropped when the feed first asks for something else', async () => {
    readFirstPageEarly();
    const other = { ...ALL_ENTRIES, search: 'invoice', offset: 0, limit: PAGE_SIZE };
    const rows = await listCaptures(other);
    expect(sent.map((s) => s.args)).toEqual([first, other]);
    expect(rows).toEqual([{ uuid: 'answer-1' }]);
    // Nor is it taken up afterwards.
    void listCaptures({ ...first });
    expect(sent).toHaveLength(3);
  });

  it('keeps every change announced after the read for the page, which then hears the later ones itself', () => {
    readFirstPageEarly();
    announce('e1');
    announce(null);
    const heard: (string | undefined)[] = [];
    const stop = listenToLibraryChanges((c) => heard.push(c));
    expect(heard).toEqual(['e1', undefined]);
    announce('e2');
    expect(heard).toEqual(['e1', undefined, 'e2']);
    expect(listening()).toBe(1); // the watch became the page's listener: one, not two
    stop();
    expect(listening()).toBe(0);
    announce('e3');
    expect(heard).toEqual(['e1', undefined, 'e2']);
  });

  it('without an early read, the page listens for itself', () => {
    const heard: (string | undefined)[] = [];
    const stop = listenToLibraryChanges((c) => heard.push(c));
    announce('e4');
    expect(heard).toEqual(['e4']);
    stop();
    expect(listening()).toBe(0);
  });
});
