import { describe, expect, it } from 'vitest';
import { announcePainted, takePaintedMark } from './painted';

const settled = async (p: Promise<void>) => {
  let done = false;
  void p.then(() => {
    done = true;
  });
  await Promise.resolve();
  await Promise.resolve();
  return done;
};

describe('the paint promise', () => {
  it.each([
    ['made by the HTML before the page', true],
    ['made by the page', false],
  ])('is settled by the page\'s mark when %s', async (_, early) => {
    const w = {} as Window;
    if (early) announcePainted(w);
    const made = w.__lumivanePainted;
    const mark = takePaintedMark(w);
    expect(w.__lumivanePainted).toBeInstanceOf(Promise);
    if (early) expect(w.__lumivanePainted).toBe(made);
    // The page holds the only way to settle it.
    expect(w.__lumivaneMarkPainted).toBeUndefined();
    expect(await settled(w.__lumivanePainted!)).toBe(false);
    mark();
    expect(await settled(w.__lumivanePainted!)).toBe(true);
  });

  it('is made once', () => {
    const w = {} as Window;
    announcePainted(w);
    const first = w.__lumivanePainted;
    announcePainted(w);
    expect(w.__lumivanePainted).toBe(first);
  });
});
