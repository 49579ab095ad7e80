// The library window's page: every capture as a card grouped by day, filters, search, deletion
// with undo, renaming, the viewer and the clean-up view. The native side filters and counts; the
// page loads a page of entries at a time and draws only the cards in view, so a library of any
// size opens at once and costs the page what its screen shows.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { formatBytes, formatDurationMs } from '../../shell/format';
import { currentWindow } from '../../shell/framework';
import { convertFileSrc } from '../../shell/host';
import type { CaptureRow } from '../../shell/types';
import { EditConfirmDialog } from '../../shell/ui/ConfirmDialog';
import { CloseIcon, ImageIcon, PlayIcon, TrashIcon, VideoIcon } from '../../shell/ui/icons';
import {
  CARD_GAP,
  GROUP_HEAD_H,
  NO_FILTERS,
  SEARCH_MAX_CHARS,
  SOURCES_SHOWN,
  appName,
  dayGroups,
  entryTitle,
  escStep,
  filtersActive,
  formatDate,
  gridLayout,
  gridWindow,
  groupHeader,
  menuPlace,
  periodStart,
  relativeCaption,
  sizeOf,
  totalSize,
  type CleanOrder,
  type DayGroup,
  type Filters,
  type Period,
  type TypeChip,
} from './archiveModel';
import { LibraryFeed, type FeedQuery, type FeedState } from './libraryFeed';
import { listCaptures, listenToLibraryChanges } from './firstPage';
import { useMediaFile } from '../../shell/mediaFile';
import { DeletionController, type DeleteKind } from './deletion';
import { CopyIcon, MoreIcon, SearchIcon, StarIcon } from './icons';
import './archive.css';

const SEARCH_DEBOUNCE_MS = 250;
const DEFAULT_THRESHOLD = 10_000_000_000;
/** The clock the relative times follow is read again this often. */
export const CLOCK_TICK_MS = 15_000;
/** Usage is summed over every file: after changes, at most this often. */
const USAGE_AFTER_CHANGE_MS = 2_000;

type MenuState = { uuid: string; style: CSSProperties } | null;

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable;
}

const typeKey = (m: string) => (m === 'video' ? 'video' : m === 'gif' ? 'gif' : 'image');

export function ArchivePage() {
  const { t, i18n } = useTranslation();
  const tr = t as unknown as (k: string, o?: Record<string, unknown>) => string;
  const lang = i18n.language || 'en';
  // Relative times and day groups follow the clock while the window stays open.
  const [reference, setReference] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setReference(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(id);
  }, []);

  const [feedState, setFeedState] = useState<FeedState>({ rows: [], summary: null, loading: true, done: false });
  const entries = feedState.rows;
  const loading = feedState.loading;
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
  const [sourcesExpanded, setSourcesExpanded] = useState(false);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [view, setView] = useState<'grid' | 'clean'>('grid');
  const [order, setOrder] = useState<CleanOrder>('size');
  const [deleteQuestion, setDeleteQuestion] = useState<{ uuids: string[]; bytes: number } | null>(null);
  const [editQuestion, setEditQuestion] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ kind: DeleteKind; n: number } | null>(null);
  const [viewer, setViewer] = useState<CaptureRow | null>(null);
  const [menu, setMenu] = useState<MenuState>(null);
  const [renaming, setRenaming] = useState<string | null>(null);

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

  // The undo notice stays while the pointer is on it or pressed on it.
  const noticeRef = useRef<HTMLDivElement>(null);
  const noticeHeld = useRef(false);
  const deletion = useMemo(
    () =>
      new DeletionController({
        deleteCapture: (uuid) => command('delete_capture', { uuid }),
        restoreCapture: (uuid) => command('restore_capture', { uuid }),
        finalizeDelete: (uuid) => command('finalize_delete', { uuid }),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        notice: setNotice,
        held: () => noticeHeld.current || !!noticeRef.current?.matches(':hover'),
      }),
    [],
  );

  // Closing makes a pending deletion final first, so its files do not stay in the library.
  const closeWindow = useCallback(() => {
    const sent = deletion.finalize();
    void sent.then(() => currentWindow.close().catch((e) => console.warn('[archive] close failed', e)));
  }, [deletion]);

  useEffect(() => {
    const onHide = () => void deletion.finalize();
    window.addEventListener('pagehide', onHide);
    return () => window.removeEventListener('pagehide', onHide);
  }, [deletion]);

  // The usage of the page that opens once its first cards are listed, which it would hold back
  // on a large library.
  const usageSeen = useRef(false);
  useEffect(() => {
    if (loading || usageSeen.current) return;
    usageSeen.current = true;
    loadUsage();
  }, [loading, loadUsage]);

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

  useEffect(() => {
    const title = view === 'clean' ? t('archive.cleanupTitle') : t('archive.title');
    document.title = title;
    currentWindow.setTitle(title).catch(() => {});
  }, [view, t, lang]);

  const visible = entries;
  const groups = useMemo(() => dayGroups(visible, reference), [visible, reference]);
  const summary = feedState.summary;
  const sources = summary?.sources ?? [];
  const pinnedCount = summary?.pinned ?? 0;
  const matched = summary?.matched ?? visible.length;
  const cleanRows = useMemo(() => (view === 'clean' ? entries.filter((e) => !e.file_missing) : []), [entries, view]);

  const endSelection = () => {
    setSelecting(false);
    setSelected(new Set());
  };

  const runDelete = (uuids: string[], kind: DeleteKind) => {
    if (uuids.length === 0) return;
    const set = new Set(uuids);
    const removed = entries.filter((e) => set.has(e.uuid));
    feed.remove(set);
    deletion.delete(removed, kind);
    endSelection();
  };

  const undo = () => {
    const back = deletion.undo();
    if (back.length > 0) feed.restore(back);
  };

  const copy = (row: CaptureRow, fromViewer: boolean) =>
    command('copy_capture', { uuid: row.uuid })
      .then(() => {
        if (fromViewer) setViewer(null);
      })
      .catch((e) => console.warn('[archive] copy failed', e));

  const edit = (uuid: string) =>
    command('open_capture_in_editor', { uuid, force: false })
      .then(() => setViewer(null))
      .catch((e) => {
        if (String(e).includes('E_EDITOR_DIRTY')) setEditQuestion(uuid);
        else console.warn('[archive] edit', e);
      });

  const togglePin = (row: CaptureRow) =>
    command('toggle_pin', { uuid: row.uuid })
      .then(load)
      .catch((e) => console.warn('[archive] pin failed', e));

  const openFile = (row: CaptureRow) =>
    command('open_file', { path: row.archive_path }).catch(() => {
      setViewer(null);
      load();
    });

  const openFolder = (row: CaptureRow) =>
    command('open_folder', { path: row.archive_path }).catch((e) => console.warn('[archive] open folder failed', e));

  const commitRename = (row: CaptureRow, text: string) => {
    setRenaming(null);
    const memo = text.trim();
    command('set_capture_memo', { uuid: row.uuid, memo: memo === '' ? null : memo })
      .then(load)
      .catch((e) => console.warn('[archive] rename failed', e));
  };

  const toggleSelect = (uuid: string) => {
    setSelecting(true);
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(uuid)) next.delete(uuid);
      else next.add(uuid);
      return next;
    });
  };

  const askDelete = (uuids: string[]) => setDeleteQuestion({ uuids, bytes: totalSize(entries, new Set(uuids)) });

  // Keys: Ctrl+W closes; the general Esc goes question → search → clean-up view → window.
  const keyState = useRef({ viewer, menu, renaming, deleteQuestion, search, view });
  keyState.current = { viewer, menu, renaming, deleteQuestion, search, view };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if ((e.ctrlKey || e.metaKey) && (e.key === 'w' || e.key === 'W')) {
        e.preventDefault();
        closeWindow();
        return;
      }
      if (s.viewer) {
        if (e.key === 'Escape') setViewer(null);
        else if (e.key === 'c' || e.key === 'C') {
          e.preventDefault();
          void copy(s.viewer, true);
        }
        return;
      }
      if (s.menu) {
        if (e.key === 'Escape') setMenu(null);
        return;
      }
      if (e.key !== 'Escape') return;
      const step = escStep({
        layerOpen: s.renaming !== null,
        inTextField: inTextField(document.activeElement),
        deleteQuestion: s.deleteQuestion !== null,
        search: s.search,
        view: s.view,
      });
      if (step === 'closeQuestion') setDeleteQuestion(null);
      else if (step === 'clearSearch') setSearch('');
      else if (step === 'leaveCleanup') {
        setView('grid');
        endSelection();
      } else if (step === 'closeWindow') closeWindow();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [closeWindow]);

  // The menu closes on any click elsewhere and when the list scrolls.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [menu]);

  const openMenu = (row: CaptureRow, button: HTMLElement) => {
    if (menu?.uuid === row.uuid) {
      setMenu(null);
      return;
    }
    const r = button.getBoundingClientRect();
    const place = menuPlace(r, window.innerWidth, window.innerHeight);
    const style: CSSProperties = { left: place.left };
    if (place.top !== undefined) style.top = place.top;
    else style.bottom = place.bottom;
    setMenu({ uuid: row.uuid, style });
  };

  const menuRow = menu ? entries.find((e) => e.uuid === menu.uuid) ?? null : null;
  const resetFilters = () => setFilters(NO_FILTERS);
  const active = filtersActive(filters);
  const shownSources = sourcesExpanded ? sources : sources.slice(0, SOURCES_SHOWN);

  return (
    <div className="ar-root">
      {view === 'grid' ? (
        <header className="ar-top">
          <button type="button" className="ar-icon-btn ar-back" title={t('archive.back')} onClick={closeWindow}>
            ←
          </button>
          <h1 className="ar-title">{t('archive.title')}</h1>
          <div className="ar-search">
            <SearchIcon size={16} />
            <input
              className="ar-search-input"
              value={search}
              maxLength={SEARCH_MAX_CHARS}
              placeholder={t('archive.search')}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.stopPropagation();
                  e.nativeEvent.stopImmediatePropagation();
                  setSearch('');
                }
              }}
            />
            {search !== '' && (
              <button type="button" className="ar-search-clear" title={t('archive.searchClear')} onClick={() => setSearch('')}>
                <CloseIcon size={14} />
              </button>
            )}
          </div>
        </header>
      ) : (
        <header className="ar-top">
          <button
            type="button"
            className="ar-icon-btn ar-back"
            title={t('archive.backToLibrary')}
            onClick={() => {
              setView('grid');
              endSelection();
            }}
          >
            ←
          </button>
          <h1 className="ar-title">{t('archive.cleanupTitle')}</h1>
          <div className="ar-spacer" />
          <button type="button" className="ar-icon-btn ar-close" title={t('archive.close')} onClick={closeWindow}>
            ×
          </button>
        </header>
      )}

      <div className="ar-body">
        {view === 'grid' && (
          <aside className="ar-side">
            <button
              type="button"
              className={`ar-side-item${filters.favoritesOnly ? ' ar-active' : ''}`}
              onClick={() => setFilters((f) => ({ ...f, favoritesOnly: !f.favoritesOnly }))}
            >
              <StarIcon size={15} />
              <span className="ar-side-label">{t('archive.favorites')}</span>
              <span className="ar-side-count">{pinnedCount}</span>
            </button>
            <div className="ar-side-head">{t('archive.period.head')}</div>
            {(['all', 'today', 'week', 'month'] as Period[]).map((p) => (
              <button
                key={p}
                type="button"
                className={`ar-side-item${filters.period === p ? ' ar-active' : ''}`}
                data-period={p}
                onClick={() => setFilters((f) => ({ ...f, period: p }))}
              >
                <span className="ar-side-label">{t(`archive.period.${p}`)}</span>
              </button>
            ))}
            {sources.length > 0 && (
              <>
                <div className="ar-side-head">{t('archive.sourceHead')}</div>
                {shownSources.map((s) => (
                  <button
                    key={s.app}
                    type="button"
                    className={`ar-side-item ar-source${filters.source === s.app ? ' ar-active' : ''}`}
                    onClick={() => setFilters((f) => ({ ...f, source: f.source === s.app ? null : s.app }))}
                  >
                    <span className="ar-side-label">{appName(s.app)}</span>
                    <span className="ar-side-count">{s.count}</span>
                  </button>
                ))}
                {sources.length > SOURCES_SHOWN && (
                  <button type="button" className="ar-link ar-source-toggle" onClick={() => setSourcesExpanded((x) => !x)}>
                    {sourcesExpanded ? t('archive.sourceCollapse') : t('archive.sourceMore', { n: sources.length - SOURCES_SHOWN })}
                  </button>
                )}
              </>
            )}
            <div className="ar-side-foot">
              <div className="ar-usage">{t('archive.usage', { size: usage === null ? '—' : formatBytes(usage) })}</div>
              <button
                type="button"
                className="ar-link"
                onClick={() => {
                  setView('clean');
                  setSelected(new Set());
                }}
              >
                {t('archive.cleanup')}
              </button>
            </div>
          </aside>
        )}

        {view === 'grid' ? (
          <main className="ar-main">
            <div className="ar-filter-row">
              <div className="ar-chips">
                {(['all', 'image', 'video', 'gif'] as TypeChip[]).map((c) => (
                  <button
                    key={c}
                    type="button"
                    className={`ar-chip${filters.type === c ? ' ar-chip-on' : ''}`}
                    data-chip={c}
                    onClick={() => setFilters((f) => ({ ...f, type: c }))}
                  >
                    {t(`archive.chips.${c}`)}
                  </button>
                ))}
              </div>
              <div className="ar-count">
                {search !== '' ? (
                  <>
                    <span>{t('archive.count.search', { n: matched, count: matched })}</span>
                    <button type="button" className="ar-link" onClick={() => setSearch('')}>
                      {t('archive.count.resetSearch')}
                    </button>
                  </>
                ) : active ? (
                  <>
                    <span>{t('archive.count.filtered', { n: matched, total: summary?.total ?? entries.length })}</span>
                    <button type="button" className="ar-link" onClick={resetFilters}>
                      {t('archive.count.resetFilter')}
                    </button>
                  </>
                ) : (
                  <span>{t('archive.count.total', { n: matched })}</span>
                )}
                <span className="ar-divider" />
                <button
                  type="button"
                  className={`ar-pill${selecting ? ' ar-pill-on' : ''}`}
                  onClick={() => (selecting ? endSelection() : setSelecting(true))}
                >
                  {selecting ? t('archive.selectDone') : t('archive.select')}
                </button>
              </div>
            </div>

            <CardGrid
              groups={groups}
              header={(g) => groupHeader(g, tr, lang)}
              onScroll={() => setMenu(null)}
              onNearEnd={() => feed.more()}
              empty={
                !loading && visible.length === 0 ? (
                  <div className="ar-empty">
                    <SearchIcon size={32} />
                    {search !== '' ? (
                      <>
                        <div className="ar-empty-title">{t('archive.search0.title', { q: search })}</div>
                        <div className="ar-empty-body">
                          {t('archive.search0.body')}
                          <br />
                          {t('archive.search0.body2')}
                        </div>
                      </>
                    ) : (
                      <>
                        <div className="ar-empty-title">{t('archive.empty.title')}</div>
                        <div className="ar-empty-body">{t('archive.empty.body')}</div>
                      </>
                    )}
                  </div>
                ) : null
              }
              card={(row) => (
                <Card
                  key={row.uuid}
                  row={row}
                  caption={relativeCaption(reference, row.created_at, tr, lang)}
                  title={entryTitle(row, tr)}
                  selecting={selecting}
                  selected={selected.has(row.uuid)}
                  menuOpen={menu?.uuid === row.uuid}
                  renaming={renaming === row.uuid}
                  onOpen={() => setViewer(row)}
                  onToggle={() => toggleSelect(row.uuid)}
                  onCopy={() => void copy(row, false)}
                  onPin={() => void togglePin(row)}
                  onDelete={() => runDelete([row.uuid], 'single')}
                  onMore={(b) => openMenu(row, b)}
                  onRenameStart={() => setRenaming(row.uuid)}
                  onRenameCommit={(text) => commitRename(row, text)}
                  onRenameCancel={() => setRenaming(null)}
                />
              )}
            />

            {selecting && (
              <SelectionBar
                text={t('archive.sel.count', { n: selected.size })}
                count={selected.size}
                clearAlwaysOn
                onSelectAll={() => setSelected(new Set(visible.map((e) => e.uuid)))}
                onClear={endSelection}
                onDelete={() => askDelete([...selected])}
              />
            )}
          </main>
        ) : (
          <main className="ar-main ar-clean">
            {usage !== null && usage > threshold && (
              <div className="ar-warn">
                {'⚠ ' + t('archive.cleanupView.warn', { used: formatBytes(usage), limit: Math.round(threshold / 1_000_000_000) })}
              </div>
            )}
            <div className="ar-filter-row">
              <div className="ar-chips">
                {(['size', 'old'] as CleanOrder[]).map((o) => (
                  <button
                    key={o}
                    type="button"
                    className={`ar-chip${order === o ? ' ar-chip-on' : ''}`}
                    onClick={() => setOrder(o)}
                  >
                    {o === 'size' ? t('archive.cleanupView.sortSize') : t('archive.cleanupView.sortOld')}
                  </button>
                ))}
              </div>
              <div className="ar-count">
                {t('archive.cleanupView.header', { n: summary?.total ?? cleanRows.length, size: usage === null ? '—' : formatBytes(usage) })}
              </div>
            </div>
            <div
              className="ar-list ar-rows"
              onScroll={(e) => {
                const el = e.currentTarget;
                if (el.scrollHeight - el.scrollTop - el.clientHeight < 2 * el.clientHeight) feed.more();
              }}
            >
              {cleanRows.map((row) => (
                <div
                  key={row.uuid}
                  className={`ar-row${selected.has(row.uuid) ? ' ar-row-on' : ''}`}
                  onClick={() => toggleSelect(row.uuid)}
                >
                  <input type="checkbox" checked={selected.has(row.uuid)} readOnly aria-label={t('archive.select')} />
                  <button
                    type="button"
                    className="ar-row-thumb"
                    title={t('archive.menu.preview')}
                    onClick={(e) => {
                      e.stopPropagation();
                      setViewer(row);
                    }}
                  >
                    <Thumb key={row.thumb_path ?? ''} row={row} />
                  </button>
                  <div className="ar-row-text">
                    <div className="ar-row-title">{entryTitle(row, tr)}</div>
                    <div className="ar-row-meta">
                      {t(`main.recent.type.${typeKey(row.media_type)}`)}
                      {row.duration_ms ? ` · ${formatDurationMs(row.duration_ms)}` : ''}
                      {` · ${formatDate(row.created_at)}`}
                    </div>
                  </div>
                  <button
                    type="button"
                    className="ar-row-open"
                    onClick={(e) => {
                      e.stopPropagation();
                      void openFile(row);
                    }}
                  >
                    {t('archive.cleanupView.openFile')}
                  </button>
                  <div className="ar-row-size">{formatBytes(sizeOf(row))}</div>
                </div>
              ))}
            </div>
            <SelectionBar
              text={
                selected.size === 0
                  ? t('archive.cleanupView.selNone')
                  : t('archive.cleanupView.selInfo', { n: selected.size, size: formatBytes(totalSize(entries, selected)) })
              }
              count={selected.size}
              onSelectAll={() => setSelected(new Set(cleanRows.map((e) => e.uuid)))}
              onClear={() => setSelected(new Set())}
              onDelete={() => askDelete([...selected])}
            />
          </main>
        )}
      </div>

      {menu && menuRow && (
        <div className="ar-menu" style={menu.style} onMouseDown={(e) => e.stopPropagation()}>
          {menuRow.media_type === 'image' ? (
            <button type="button" className="ar-menu-item" onClick={() => (setMenu(null), void edit(menuRow.uuid))}>
              {t('archive.menu.openEditor')}
            </button>
          ) : (
            <button type="button" className="ar-menu-item" onClick={() => (setMenu(null), setViewer(menuRow))}>
              {t('archive.menu.preview')}
            </button>
          )}
          <button type="button" className="ar-menu-item" onClick={() => (setMenu(null), void openFolder(menuRow))}>
            {t('archive.menu.openFolder')}
          </button>
          <button type="button" className="ar-menu-item" onClick={() => (setMenu(null), setRenaming(menuRow.uuid))}>
            {t('archive.menu.rename')}
          </button>
        </div>
      )}

      {viewer && (
        <Viewer
          row={viewer}
          title={entryTitle(viewer, tr)}
          onClose={() => setViewer(null)}
          onEdit={() => void edit(viewer.uuid)}
          onCopy={() => void copy(viewer, true)}
          onOpenFile={() => void openFile(viewer)}
          onOpenFolder={() => void openFolder(viewer)}
        />
      )}

      {deleteQuestion && (
        <div className="ar-dim" onClick={() => setDeleteQuestion(null)}>
          <div className="ar-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
            <div className="ar-dialog-title">{t('archive.confirm.title', { n: deleteQuestion.uuids.length, count: deleteQuestion.uuids.length })}</div>
            <div className="ar-dialog-body">
              {t('archive.confirm.body1', { size: formatBytes(deleteQuestion.bytes) })}
              <br />
              {t('archive.confirm.body2')}
            </div>
            <div className="ar-dialog-actions">
              <button type="button" className="ar-pill" onClick={() => setDeleteQuestion(null)}>
                {t('archive.confirm.cancel')}
              </button>
              <button
                type="button"
                className="ar-pill ar-danger-fill"
                onClick={() => {
                  const q = deleteQuestion;
                  setDeleteQuestion(null);
                  runDelete(q.uuids, 'bulk');
                }}
              >
                {t('archive.confirm.delete')}
              </button>
            </div>
          </div>
        </div>
      )}

      {editQuestion && (
        <EditConfirmDialog
          onCancel={() => setEditQuestion(null)}
          onConfirm={() => {
            const uuid = editQuestion;
            setEditQuestion(null);
            command('open_capture_in_editor', { uuid, force: true })
              .then(() => setViewer(null))
              .catch((e) => console.warn('[archive] edit force', e));
          }}
        />
      )}

      {notice && (
        <div
          ref={noticeRef}
          className="ar-undo"
          role="status"
          onPointerDown={() => {
            noticeHeld.current = true;
          }}
          onPointerUp={() => {
            noticeHeld.current = false;
          }}
          onPointerLeave={() => {
            noticeHeld.current = false;
            deletion.released();
          }}
        >
          <TrashIcon size={16} />
          <span>{notice.kind === 'single' ? t('archive.toast.single') : t('archive.toast.bulk', { n: notice.n, count: notice.n })}</span>
          <button type="button" className="ar-undo-btn" onClick={undo}>
            {t('archive.toast.undo')}
          </button>
          <button type="button" className="ar-undo-x" aria-label={t('archive.close')} onClick={() => void deletion.finalize()}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}

/** Scrolled content is drawn again only when it crosses a band of this height. */
const SCROLL_BAND = 200;
/** Horizontal padding of the list (the style sheet's). */
const LIST_PAD_X = 32;

interface CardGridProps {
  groups: readonly DayGroup[];
  header(g: DayGroup): string;
  card(row: CaptureRow): ReactNode;
  empty: ReactNode | null;
  onScroll(): void;
  /** The cards drawn come near the end of what is loaded. */
  onNearEnd(): void;
}

/** The day groups with the cards in view and a screen around them; the rest is space of its height. */
function CardGrid({ groups, header, card, empty, onScroll, onNearEnd }: CardGridProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0, top: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setBox((b) => (b.width === el.clientWidth && b.height === el.clientHeight ? b : { ...b, width: el.clientWidth, height: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const layout = gridLayout(box.width - LIST_PAD_X);
  const screen = Math.max(box.height, 400);
  const band = Math.floor(box.top / SCROLL_BAND) * SCROLL_BAND;
  const drawn = gridWindow(groups, layout, band - screen, band + SCROLL_BAND + 2 * screen);
  const nearEnd = drawn.height - (box.top + screen) < 2 * screen;
  useEffect(() => {
    if (nearEnd && empty === null) onNearEnd();
  });
  return (
    <div
      className="ar-list"
      ref={ref}
      onScroll={(e) => {
        onScroll();
        const top = e.currentTarget.scrollTop;
        setBox((b) => (Math.floor(b.top / SCROLL_BAND) === Math.floor(top / SCROLL_BAND) ? b : { ...b, top }));
      }}
    >
      {empty ??
        drawn.parts.map((p) =>
          p.kind === 'space' ? (
            <div key={p.key} className="ar-space" style={{ height: p.height }} />
          ) : (
            <section key={p.group.day} className="ar-group">
              <h2 className="ar-group-head" style={{ height: GROUP_HEAD_H }}>
                {header(p.group)}
              </h2>
              {p.before > 0 && <div className="ar-space" style={{ height: p.before }} />}
              <div
                className="ar-grid"
                style={{ gridTemplateColumns: `repeat(${layout.cols}, minmax(0, 1fr))`, gridAutoRows: `${layout.rowH}px`, gap: CARD_GAP }}
              >
                {p.entries.map(card)}
              </div>
              {p.after > 0 && <div className="ar-space" style={{ height: p.after }} />}
            </section>
          ),
        )}
    </div>
  );
}

interface SelectionBarProps {
  text: string;
  count: number;
  /** The clear button stays usable with nothing selected (it also ends selection mode). */
  clearAlwaysOn?: boolean;
  onSelectAll(): void;
  onClear(): void;
  onDelete(): void;
}

function SelectionBar(p: SelectionBarProps) {
  const { t } = useTranslation();
  return (
    <div className="ar-selbar">
      <span>{p.text}</span>
      <div className="ar-spacer" />
      <button type="button" className="ar-pill" onClick={p.onSelectAll}>
        {t('archive.sel.selectAll')}
      </button>
      <button type="button" className="ar-pill" disabled={!p.clearAlwaysOn && p.count === 0} onClick={p.onClear}>
        {t('archive.sel.clear')}
      </button>
      <button type="button" className="ar-pill ar-danger" disabled={p.count === 0} onClick={p.onDelete}>
        {t('archive.sel.delete')}
      </button>
    </div>
  );
}

function Thumb({ row }: { row: CaptureRow }) {
  const [failed, setFailed] = useState(false);
  const type = typeKey(row.media_type);
  if (row.thumb_path && !failed) {
    return (
      <img className="ar-thumb-img" src={convertFileSrc(row.thumb_path)} alt="" loading="lazy" draggable={false} onError={() => setFailed(true)} />
    );
  }
  return <span className="ar-thumb-icon">{type === 'image' ? <ImageIcon size={22} /> : <VideoIcon size={22} />}</span>;
}

interface CardProps {
  row: CaptureRow;
  caption: string;
  title: string;
  selecting: boolean;
  selected: boolean;
  menuOpen: boolean;
  renaming: boolean;
  onOpen(): void;
  onToggle(): void;
  onCopy(): void;
  onPin(): void;
  onDelete(): void;
  onMore(button: HTMLElement): void;
  onRenameStart(): void;
  onRenameCommit(text: string): void;
  onRenameCancel(): void;
}

function Card(p: CardProps) {
  const { t } = useTranslation();
  const { row } = p;
  const type = typeKey(row.media_type);
  const missing = row.file_missing;
  const stop = (fn: () => void) => (e: ReactMouseEvent) => {
    e.stopPropagation();
    fn();
  };
  const onClick = () => {
    if (p.renaming) return;
    if (p.selecting) p.onToggle();
    else if (!missing) p.onOpen();
  };
  return (
    <div
      className={`ar-card${p.selected ? ' ar-card-on' : ''}${missing ? ' ar-missing' : ''}${p.selecting ? ' ar-selecting' : ''}`}
      data-uuid={row.uuid}
      onClick={onClick}
    >
      <div className={`ar-thumb ar-tint-${type}`}>
        <Thumb key={row.thumb_path ?? ''} row={row} />
        {!p.selecting && <span className={`ar-badge ar-badge-${type}`}>{t(`main.recent.type.${type}`)}</span>}
        <label className="ar-check" onClick={(e) => e.stopPropagation()}>
          <input type="checkbox" aria-label={t('archive.select')} checked={p.selected} onChange={p.onToggle} />
        </label>
        {row.pinned && !missing && (
          <span className="ar-star">
            <StarIcon size={12} filled />
          </span>
        )}
        {type !== 'image' && row.duration_ms ? (
          <span className="ar-duration">
            <PlayIcon size={9} />
            {formatDurationMs(row.duration_ms)}
          </span>
        ) : null}
        {missing && (
          <div className="ar-veil">
            <span>⚠</span>
            <span>{t('archive.fileMissing')}</span>
          </div>
        )}
        {!p.selecting && (
          <div className="ar-hoverbar">
            {!missing && (
              <button type="button" className="ar-act" title={t('archive.act.copy')} onClick={stop(p.onCopy)}>
                <CopyIcon size={15} />
              </button>
            )}
            {!missing && (
              <button
                type="button"
                className={`ar-act${row.pinned ? ' ar-act-pinned' : ''}`}
                title={row.pinned ? t('archive.act.unfavorite') : t('archive.act.favorite')}
                onClick={stop(p.onPin)}
              >
                <StarIcon size={15} filled={row.pinned} />
              </button>
            )}
            <button type="button" className="ar-act ar-act-delete" title={t('archive.act.delete')} onClick={stop(p.onDelete)}>
              <TrashIcon size={15} />
            </button>
            {!missing && (
              <button
                type="button"
                className={`ar-act${p.menuOpen ? ' ar-act-on' : ''}`}
                title={t('archive.act.more')}
                onMouseDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  p.onMore(e.currentTarget);
                }}
              >
                <MoreIcon size={15} />
              </button>
            )}
          </div>
        )}
      </div>
      <div className="ar-caption">
        <div className="ar-time">{p.caption}</div>
        {p.renaming ? (
          <RenameBox row={row} onCommit={p.onRenameCommit} onCancel={p.onRenameCancel} />
        ) : (
          <div
            className="ar-name"
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => {
              e.stopPropagation();
              p.onRenameStart();
            }}
          >
            {missing ? t('archive.fileMissingCaption') : p.title}
          </div>
        )}
      </div>
    </div>
  );
}

function RenameBox({ row, onCommit, onCancel }: { row: CaptureRow; onCommit(text: string): void; onCancel(): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState(row.memo || row.source_title || '');
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };
  return (
    <input
      className="ar-rename"
      autoFocus
      value={text}
      placeholder={t('archive.renamePlaceholder')}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') {
          e.stopPropagation();
          e.nativeEvent.stopImmediatePropagation();
          finish(false);
        }
      }}
    />
  );
}

interface ViewerProps {
  row: CaptureRow;
  title: string;
  onClose(): void;
  onEdit(): void;
  onCopy(): void;
  onOpenFile(): void;
  onOpenFolder(): void;
}

function Viewer({ row, title, onClose, onEdit, onCopy, onOpenFile, onOpenFolder }: ViewerProps) {
  const { t } = useTranslation();
  const [limit, setLimit] = useState<CSSProperties>({});
  useEffect(() => setLimit({}), [row.uuid]);
  const type = typeKey(row.media_type);
  const src = convertFileSrc(row.archive_path);
  const video = useMediaFile(type === 'video' ? row.archive_path : null);
  const fit = (w: number, h: number) => {
    const dpr = window.devicePixelRatio || 1;
    setLimit({
      maxWidth: Math.min(w / dpr, window.innerWidth * 0.92),
      maxHeight: Math.min(h / dpr, window.innerHeight * 0.82),
    });
  };
  return (
    <div className="ar-viewer" onClick={onClose}>
      <button type="button" className="ar-viewer-x" aria-label={t('archive.close')} onClick={onClose}>
        ×
      </button>
      <div className="ar-viewer-box" onClick={(e) => e.stopPropagation()}>
        {type === 'video' ? (
          video.failed ? (
            <div className="ar-viewer-media ar-viewer-failed">⚠</div>
          ) : (
            video.url && (
              <video
                className="ar-viewer-media"
                src={video.url}
                controls
                autoPlay
                // Starts by itself even where the engine keeps an autoplay element paused.
                onLoadedMetadata={(e) => void e.currentTarget.play().catch(() => {})}
              />
            )
          )
        ) : (
          <img
            className="ar-viewer-media"
            src={src}
            alt=""
            style={limit}
            onLoad={(e) => fit(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight)}
          />
        )}
        <div className="ar-viewer-line">
          <span className="ar-viewer-text">
            {`${title} — ${t(`main.recent.type.${type}`)}`}
            {row.duration_ms ? ` · ${formatDurationMs(row.duration_ms)}` : ''}
            {` · ${formatDate(row.created_at)}`}
          </span>
          {type === 'image' && (
            <button type="button" className="ar-pill ar-accent" onClick={onEdit}>
              {t('archive.pv.edit')}
            </button>
          )}
          <button type="button" className="ar-pill" onClick={onCopy}>
            {t('archive.act.copy')}
          </button>
          <button type="button" className="ar-pill" onClick={onOpenFile}>
            {t('archive.cleanupView.openFile')}
          </button>
          <button type="button" className="ar-pill" onClick={onOpenFolder}>
            {t('archive.menu.openFolder')}
          </button>
        </div>
      </div>
    </div>
  );
}

