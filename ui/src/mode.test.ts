import { describe, expect, it } from 'vitest';
import { MODES, viewForSearch } from './mode';

describe('viewForSearch', () => {
  it.each([
    ['', 'main'],
    ['?mode=overlay', 'overlay'],
    ['?mode=', 'main'],
    ['?mode=bogus', 'main'],
    ['?mode=Overlay', 'main'],
    ['?mode=archiv', 'main'],
    ['?mode=window-picker&for=video', 'window-picker'],
    ['?for=video&mode=video_handle&corner=se', 'video_handle'],
    ['?mode=ocr_result', 'ocr_result'],
    ['?mode=toast', 'toast'],
    ['?mode=flash', 'flash'],
    ['?mode=main', 'main'],
  ])('%s -> %s', (search, view) => {
    expect(viewForSearch(search)).toBe(view);
  });

  it('routes every known mode to itself', () => {
    for (const m of MODES) expect(viewForSearch(`?mode=${m}`)).toBe(m);
  });
});
