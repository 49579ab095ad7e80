// The library's feed and what it is asked for: the filters, the search box and its applied
// text, the clean-up view's order, the clock the day groups follow, the loaded pages, and the
// library's usage (summed over every file, so asked for only when the counts can have changed).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { command } from '../../shell/commands';
import { NO_FILTERS, periodStart, type CleanOrder, type Filters } from './archiveModel';
import { LibraryFeed, type FeedQuery, type FeedState } from './libraryFeed';
import { listCaptures, listenToLibraryChanges } from './firstPage';

const SEARCH_DEBOUNCE_MS = 250;
const DEFAULT_THRESHOLD = 10_000_000_000;
/** The clock the relative times follow is read again this often. */
export const CLOCK_TICK_MS = 15_000;
/** Usage is summed over every file: after changes, at most this often. */
const USAGE_AFTER_CHANGE_MS = 2_000;

export type LibraryView = 'grid' | 'clean';

export function useLibraryQuery(view: LibraryView, order: CleanOrder) {
  // Relative times and day groups follow the clock while the window stays open.
  const [reference, setReference] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setReference(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(id);
  }, []);

  const [feedState, setFeedState] = useState<FeedState>({ rows: [], summary: null, loading: true, done: false });
  // The usage follows the counts: it changes only when they can have (a thumbnail does not).
  const onCounts = useRef<() => void>(() => {});
  const feed = useMemo(
    () =>
      new LibraryFeed({
        list: listCaptures,
        summary: (a) => command('library_summary', a),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        onChange: setFeedState,
        onCounts: () => onCounts.current(),
        onError: (what, e) => console.warn(what === 'list' ? '[archive] list failed' : '[archive] summary failed', e),
      }),
    [],
  );
  useEffect(() => () => feed.dispose(), [feed]);
  const [usage, setUsage] = useState<number | null>(null);
  const [threshold, setThreshold] = useState(DEFAULT_THRESHOLD);
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [search, setSearch] = useState('');

  // The search text the loads use. The box starts empty, so the first page is asked for at the
  // first commit rather than after a timer and another render.
  const [appliedSearch, setAppliedSearch] = useState('');
  // Counts the searches applied: one typed again loads again, even with the same text.
  const [searchRun, setSearchRun] = useState(0);
  const since = periodStart(filters.period, reference);
  const query = useMemo<FeedQuery>(() => {
    const text = appliedSearch.trim() === '' ? null : appliedSearch.trim();
    if (view === 'clean') return { mediaType: null, pinnedOnly: false, search: text, sourceApp: null, since: null, order: order === 'size' ? 'largest' : 'oldest' };
    return {
      mediaType: filters.type === 'all' ? null : filters.type,
      pinnedOnly: filters.favoritesOnly,
      search: text,
      sourceApp: filters.source,
      since,
      order: 'newest',
    };
  }, [appliedSearch, view, order, filters.type, filters.favoritesOnly, filters.source, since]);

  const loadUsage = useCallback(() => {
    command('archive_usage')
      .then((u) => {
        if (!u || typeof u !== 'object') return;
        if (typeof u.total_bytes === 'number') setUsage(u.total_bytes);
        if (typeof u.threshold_bytes === 'number') setThreshold(u.threshold_bytes);
      })
      .catch(() => {});
  }, []);
  const usageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const usageSoon = useCallback(() => {
    if (usageTimer.current !== null) return;
    usageTimer.current = setTimeout(() => {
      usageTimer.current = null;
      loadUsage();
    }, USAGE_AFTER_CHANGE_MS);
  }, [loadUsage]);
  onCounts.current = usageSoon;
  useEffect(() => () => {
    if (usageTimer.current !== null) clearTimeout(usageTimer.current);
  }, []);

  // Every change of the query starts over.
  useEffect(() => {
    feed.reset(query);
  }, [feed, query, searchRun]);
  const load = useCallback(() => feed.refresh(), [feed]);

  // The usage of the page that opens once its first cards are listed, which it would hold back
  // on a large library.
  const usageSeen = useRef(false);
  useEffect(() => {
    if (feedState.loading || usageSeen.current) return;
    usageSeen.current = true;
    loadUsage();
  }, [feedState.loading, loadUsage]);

  // Search: 250 ms after the last change, at once when the box became empty. The empty box the
  // page opens with is already applied.
  const searchSeen = useRef(false);
  useEffect(() => {
    if (!searchSeen.current) {
      searchSeen.current = true;
      return;
    }
    const id = setTimeout(
      () => {
        setAppliedSearch(search);
        setSearchRun((n) => n + 1);
        loadUsage();
      },
      search === '' ? 0 : SEARCH_DEBOUNCE_MS,
    );
    return () => clearTimeout(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search]);

  // Announced changes and focus are gathered: an announcement names its entry, focus anything.
  useEffect(() => {
    const off = listenToLibraryChanges((uuid) => feed.changed(uuid));
    const onFocus = () => feed.changed();
    window.addEventListener('focus', onFocus);
    return () => {
      off();
      window.removeEventListener('focus', onFocus);
    };
  }, [feed]);

  return { reference, feed, feedState, load, loadUsage, usage, threshold, filters, setFilters, search, setSearch };
}
