// The library window's first page is asked for while the page's code loads, not at its first
// render: on a busy machine that render came hundreds of milliseconds after the code, and the
// native side reads the page meanwhile. The feed takes the answer up when its first read is
// the same one. The changes announced from that read on are kept for the page until it
// listens, so that none made after the read is lost.
import { command } from '../../shell/commands';
import { subscribe } from '../../shell/host';
import type { CaptureRow } from '../../shell/types';

/** Entries asked for at once: a few screens of cards. */
export const PAGE_SIZE = 120;

export type ListOrderName = 'newest' | 'largest' | 'oldest';

export interface FeedQuery {
  mediaType: string | null;
  pinnedOnly: boolean;
  search: string | null;
  sourceApp: string | null;
  since: number | null;
  order: ListOrderName;
}

/** What the library window opens with: every entry, newest first. */
export const ALL_ENTRIES: FeedQuery = { mediaType: null, pinnedOnly: false, search: null, sourceApp: null, since: null, order: 'newest' };

type ListArgs = FeedQuery & { offset: number; limit: number };
/** An announcement names its entry, or nothing (anything may have changed). */
type Change = string | undefined;

let early: { key: string; rows: Promise<CaptureRow[]> } | null = null;
// The announcements since the early read, and where they go once the page listens.
let watch: { missed: Change[]; to: ((c: Change) => void) | null; stop: () => void } | null = null;

const change = (payload: unknown): Change => (typeof payload === 'string' ? payload : undefined);

/** Starts the read of the first page the library window opens with. */
export function readFirstPageEarly(): void {
  watch?.stop();
  // Asked for before the read, so that the native side listens before it reads.
  const w: NonNullable<typeof watch> = { missed: [], to: null, stop: () => {} };
  w.stop = subscribe<unknown>('capture-indexed', (payload) => (w.to ? w.to(change(payload)) : w.missed.push(change(payload))));
  watch = w;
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

/**
 * The page's listener of announced library changes: first those since the early read, then each
 * as it comes. Gives back what ends the listening.
 */
export function listenToLibraryChanges(on: (c: Change) => void): () => void {
  const w = watch;
  if (!w) return subscribe<unknown>('capture-indexed', (payload) => on(change(payload)));
  watch = null;
  w.to = on;
  for (const c of w.missed.splice(0)) on(c);
  return w.stop;
}
