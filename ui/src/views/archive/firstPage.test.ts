import { beforeEach, describe, expect, it, vi } from 'vitest';

const sent: { name: string; args: unknown; answer: Promise<unknown> }[] = [];
vi.mock('../../shell/commands', () => ({
  command: (name: string, args: unknown) => {
    const answer = Promise.resolve([{ uuid: `answer-${sent.length}` }]);
    sent.push({ name, args, answer });
    return answer;
  },
}));

const { listCaptures, readFirstPageEarly } = await import('./firstPage');
const { ALL_ENTRIES, PAGE_SIZE } = await import('./libraryFeed');

const first = { ...ALL_ENTRIES, offset: 0, limit: PAGE_SIZE };

describe('the library first page read while the page loads', () => {
  beforeEach(() => {
    sent.length = 0;
    // Whatever an earlier case left is taken away by a read of another stretch.
    void listCaptures({ ...ALL_ENTRIES, offset: 1, limit: 1 });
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
});
