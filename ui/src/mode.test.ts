import { describe, expect, it } from 'vitest';
import { viewForSearch } from './mode';

describe('viewForSearch', () => {
  it.each([
    ['', 'main'],
    ['?mode=overlay', 'overlay'],
    ['?mode=', 'main'],
  ])('%s -> %s', (search, view) => {
    expect(viewForSearch(search)).toBe(view);
  });
});
