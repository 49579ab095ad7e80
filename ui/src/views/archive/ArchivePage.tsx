// The library window's page: every capture as a card grouped by day, filters, search, deletion
// with undo, renaming, the viewer and the clean-up view. The native side filters and counts; the
// page loads a page of entries at a time and draws only the cards in view, so a library of any
// size opens at once and costs the page what its screen shows. This file puts the parts
// together: the feed (useLibraryQuery), the selection, deletion, entry actions and keys (their
// hooks), and the views (GridView, CleanupView, Viewer, CardMenu, DeleteDialogs).
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentWindow } from '../../shell/framework';
import type { CaptureRow } from '../../shell/types';
import { EditConfirmDialog } from '../../shell/ui/ConfirmDialog';
import { NO_FILTERS, dayGroups, entryTitle, filtersActive, totalSize, type CleanOrder } from './archiveModel';
import type { DeleteKind } from './deletion';
import { CardMenu, useCardMenu } from './CardMenu';
import { CleanupView } from './CleanupView';
import { DeleteQuestionDialog, UndoNotice, type DeleteQuestion } from './DeleteDialogs';
import { GridView } from './GridView';
import { CleanupHeader, GridHeader } from './LibraryHeader';
import { LibrarySidebar } from './LibrarySidebar';
import { useDeletion } from './useDeletion';
import { useEntryActions } from './useEntryActions';
import { useLibraryKeys } from './useLibraryKeys';
import { useLibraryQuery, type LibraryView } from './useLibraryQuery';
import { useSelection } from './useSelection';
import { Viewer } from './Viewer';
import './archive.css';

export { CLOCK_TICK_MS } from './useLibraryQuery';

export function ArchivePage() {
  const { t, i18n } = useTranslation();
  const tr = t as unknown as (k: string, o?: Record<string, unknown>) => string;
  const lang = i18n.language || 'en';
  const [view, setView] = useState<LibraryView>('grid');
  const [order, setOrder] = useState<CleanOrder>('size');
  const q = useLibraryQuery(view, order);
  const { feed, feedState, filters, setFilters, search, setSearch, usage } = q;
  const entries = feedState.rows;
  const [sourcesExpanded, setSourcesExpanded] = useState(false);
  const sel = useSelection();
  const { selected, setSelected, endSelection, toggleSelect } = sel;
  const [deleteQuestion, setDeleteQuestion] = useState<DeleteQuestion | null>(null);
  const [viewer, setViewer] = useState<CaptureRow | null>(null);
  const { menu, setMenu, openMenu } = useCardMenu();
  const act = useEntryActions(q.load, setViewer);
  const { deletion, notice, noticeRef, noticeHeld, closeWindow } = useDeletion();

  useEffect(() => {
    const title = view === 'clean' ? t('archive.cleanupTitle') : t('archive.title');
    document.title = title;
    currentWindow.setTitle(title).catch(() => {});
  }, [view, t, lang]);

  const groups = useMemo(() => dayGroups(entries, q.reference), [entries, q.reference]);
  const summary = feedState.summary;
  const matched = summary?.matched ?? entries.length;
  const cleanRows = useMemo(() => (view === 'clean' ? entries.filter((e) => !e.file_missing) : []), [entries, view]);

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

  const askDelete = () => {
    const uuids = [...selected];
    setDeleteQuestion({ uuids, bytes: totalSize(entries, new Set(uuids)) });
  };
  const leaveCleanup = () => {
    setView('grid');
    endSelection();
  };

  useLibraryKeys(
    { viewer, menuOpen: menu !== null, renaming: act.renaming, deleteQuestion: deleteQuestion !== null, search, view },
    {
      closeWindow,
      closeViewer: () => setViewer(null),
      copyFromViewer: (row) => void act.copy(row, true),
      closeMenu: () => setMenu(null),
      closeQuestion: () => setDeleteQuestion(null),
      clearSearch: () => setSearch(''),
      leaveCleanup,
    },
  );

  const menuRow = menu ? entries.find((e) => e.uuid === menu.uuid) ?? null : null;

  return (
    <div className="ar-root">
      {view === 'grid' ? <GridHeader search={search} setSearch={setSearch} onBack={closeWindow} /> : <CleanupHeader onBack={leaveCleanup} onClose={closeWindow} />}

      <div className="ar-body">
        {view === 'grid' && (
          <LibrarySidebar
            filters={filters}
            setFilters={setFilters}
            pinnedCount={summary?.pinned ?? 0}
            sources={summary?.sources ?? []}
            usage={usage}
            sourcesExpanded={sourcesExpanded}
            setSourcesExpanded={setSourcesExpanded}
            onCleanup={() => {
              setView('clean');
              setSelected(new Set());
            }}
          />
        )}

        {view === 'grid' ? (
          <GridView
            reference={q.reference}
            lang={lang}
            groups={groups}
            entries={entries}
            loading={feedState.loading}
            typeChip={filters.type}
            setTypeChip={(c) => setFilters((f) => ({ ...f, type: c }))}
            search={search}
            clearSearch={() => setSearch('')}
            filtersActive={filtersActive(filters)}
            resetFilters={() => setFilters(NO_FILTERS)}
            matched={matched}
            total={summary?.total ?? entries.length}
            selecting={sel.selecting}
            selected={selected}
            startSelecting={() => sel.setSelecting(true)}
            endSelection={endSelection}
            selectAll={() => setSelected(new Set(entries.map((e) => e.uuid)))}
            askDelete={askDelete}
            menuUuid={menu?.uuid ?? null}
            renaming={act.renaming}
            onScroll={() => setMenu(null)}
            onNearEnd={() => feed.more()}
            actions={{
              open: setViewer,
              toggle: toggleSelect,
              copy: (row) => void act.copy(row, false),
              pin: (row) => void act.togglePin(row),
              remove: (row) => runDelete([row.uuid], 'single'),
              more: openMenu,
              renameStart: act.setRenaming,
              renameCommit: act.commitRename,
              renameCancel: () => act.setRenaming(null),
            }}
          />
        ) : (
          <CleanupView
            rows={cleanRows}
            entries={entries}
            total={summary?.total ?? cleanRows.length}
            usage={usage}
            threshold={q.threshold}
            order={order}
            setOrder={setOrder}
            selected={selected}
            toggle={toggleSelect}
            selectAll={() => setSelected(new Set(cleanRows.map((e) => e.uuid)))}
            clear={() => setSelected(new Set())}
            askDelete={askDelete}
            preview={setViewer}
            openFile={(row) => void act.openFile(row)}
            onNearEnd={() => feed.more()}
          />
        )}
      </div>

      {menu && menuRow && (
        <CardMenu
          row={menuRow}
          style={menu.style}
          onClose={() => setMenu(null)}
          onEdit={() => void act.edit(menuRow.uuid)}
          onPreview={() => setViewer(menuRow)}
          onOpenFolder={() => void act.openFolder(menuRow)}
          onRename={() => act.setRenaming(menuRow.uuid)}
        />
      )}

      {viewer && (
        <Viewer
          row={viewer}
          title={entryTitle(viewer, tr)}
          onClose={() => setViewer(null)}
          onEdit={() => void act.edit(viewer.uuid)}
          onCopy={() => void act.copy(viewer, true)}
          onOpenFile={() => void act.openFile(viewer)}
          onOpenFolder={() => void act.openFolder(viewer)}
        />
      )}

      {deleteQuestion && (
        <DeleteQuestionDialog
          question={deleteQuestion}
          onCancel={() => setDeleteQuestion(null)}
          onDelete={() => {
            const dq = deleteQuestion;
            setDeleteQuestion(null);
            runDelete(dq.uuids, 'bulk');
          }}
        />
      )}

      {act.editQuestion && <EditConfirmDialog onCancel={() => act.setEditQuestion(null)} onConfirm={act.editAnyway} />}

      {notice && (
        <UndoNotice
          notice={notice}
          noticeRef={noticeRef}
          held={noticeHeld}
          onReleased={() => deletion.released()}
          onUndo={undo}
          onDismiss={() => void deletion.finalize()}
        />
      )}
    </div>
  );
}
