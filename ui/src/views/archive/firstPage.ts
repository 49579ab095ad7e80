// The library window's first page is asked for while the page's code loads, not at its first
// render: on a busy machine that render came hundreds of milliseconds after the code, and the
// native side reads the page meanwhile. The feed takes the answer up when its first read is
// the same one.
import { command } from '../../shell/commands';
import type { CaptureRow } from '../../shell/types';
import { ALL_ENTRIES, PAGE_SIZE, type FeedQuery } from './libraryFeed';

type ListArgs = FeedQuery & { offset: number; limit: number };

let early: { key: string; rows: Promise<CaptureRow[]> } | null = null;

/** Starts the read of the first page the library window opens with (every entry, newest first). */
export function readFirstPageEarly(): void {
  const args: ListArgs = { ...ALL_ENTRIES, offset: 0, limit: PAGE_SIZE };
  const rows = command('list_captures', args);
  rows.catch(() => {}); // a feed that takes it up reports the failure; one that does not, nobody
  early = { key: JSON.stringify(args), rows };
}

/** The feed's list port: the early read when it is the read asked for, once; otherwise a new one. */
export function listCaptures(args: ListArgs): Promise<CaptureRow[]> {
  const e = early;
  early = null;
  if (e && e.key === JSON.stringify(args)) return e.rows;
  return command('list_captures', args);
}
