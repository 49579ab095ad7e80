// The library's grid: the type chips, the count (with the way back from a search or the
// filters), selection mode, the cards by day (or the word that there are none) and the
// selection's bar.
import { useTranslation } from 'react-i18next';
import type { CaptureRow } from '../../shell/types';
import { entryTitle, groupHeader, relativeCaption, type DayGroup, type TypeChip } from './archiveModel';
import { Card } from './Card';
import { CardGrid } from './CardGrid';
import { SearchIcon } from './icons';
import { SelectionBar } from './SelectionBar';

/** What a card does; each takes the card's entry. */
export interface CardActions {
  open(row: CaptureRow): void;
  toggle(uuid: string): void;
  copy(row: CaptureRow): void;
  pin(row: CaptureRow): void;
  remove(row: CaptureRow): void;
  more(row: CaptureRow, button: HTMLElement): void;
  renameStart(uuid: string): void;
  renameCommit(row: CaptureRow, text: string): void;
  renameCancel(): void;
}

interface GridViewProps {
  reference: number;
  lang: string;
  groups: readonly DayGroup[];
  entries: readonly CaptureRow[];
  loading: boolean;
  typeChip: TypeChip;
  setTypeChip(c: TypeChip): void;
  search: string;
  clearSearch(): void;
  filtersActive: boolean;
  resetFilters(): void;
  matched: number;
  total: number;
  selecting: boolean;
  selected: ReadonlySet<string>;
  startSelecting(): void;
  endSelection(): void;
  selectAll(): void;
  askDelete(): void;
  menuUuid: string | null;
  renaming: string | null;
  onScroll(): void;
  onNearEnd(): void;
  actions: CardActions;
}

function EmptyLibrary({ search }: { search: string }) {
  const { t } = useTranslation();
  return (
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
  );
}

export function GridView(p: GridViewProps) {
  const { t } = useTranslation();
  const tr = t as unknown as (k: string, o?: Record<string, unknown>) => string;
  const { actions: a } = p;
  return (
    <main className="ar-main">
      <div className="ar-filter-row">
        <div className="ar-chips">
          {(['all', 'image', 'video', 'gif'] as TypeChip[]).map((c) => (
            <button
              key={c}
              type="button"
              className={`ar-chip${p.typeChip === c ? ' ar-chip-on' : ''}`}
              data-chip={c}
              onClick={() => p.setTypeChip(c)}
            >
              {t(`archive.chips.${c}`)}
            </button>
          ))}
        </div>
        <div className="ar-count">
          {p.search !== '' ? (
            <>
              <span>{t('archive.count.search', { n: p.matched, count: p.matched })}</span>
              <button type="button" className="ar-link" onClick={p.clearSearch}>
                {t('archive.count.resetSearch')}
              </button>
            </>
          ) : p.filtersActive ? (
            <>
              <span>{t('archive.count.filtered', { n: p.matched, total: p.total })}</span>
              <button type="button" className="ar-link" onClick={p.resetFilters}>
                {t('archive.count.resetFilter')}
              </button>
            </>
          ) : (
            <span>{t('archive.count.total', { n: p.matched })}</span>
          )}
          <span className="ar-divider" />
          <button
            type="button"
            className={`ar-pill${p.selecting ? ' ar-pill-on' : ''}`}
            onClick={() => (p.selecting ? p.endSelection() : p.startSelecting())}
          >
            {p.selecting ? t('archive.selectDone') : t('archive.select')}
          </button>
        </div>
      </div>

      <CardGrid
        groups={p.groups}
        header={(g) => groupHeader(g, tr, p.lang)}
        onScroll={p.onScroll}
        onNearEnd={p.onNearEnd}
        empty={!p.loading && p.entries.length === 0 ? <EmptyLibrary search={p.search} /> : null}
        card={(row) => (
          <Card
            key={row.uuid}
            row={row}
            caption={relativeCaption(p.reference, row.created_at, tr, p.lang)}
            title={entryTitle(row, tr)}
            selecting={p.selecting}
            selected={p.selected.has(row.uuid)}
            menuOpen={p.menuUuid === row.uuid}
            renaming={p.renaming === row.uuid}
            onOpen={() => a.open(row)}
            onToggle={() => a.toggle(row.uuid)}
            onCopy={() => a.copy(row)}
            onPin={() => a.pin(row)}
            onDelete={() => a.remove(row)}
            onMore={(b) => a.more(row, b)}
            onRenameStart={() => a.renameStart(row.uuid)}
            onRenameCommit={(text) => a.renameCommit(row, text)}
            onRenameCancel={a.renameCancel}
          />
        )}
      />

      {p.selecting && (
        <SelectionBar
          text={t('archive.sel.count', { n: p.selected.size })}
          count={p.selected.size}
          clearAlwaysOn
          onSelectAll={p.selectAll}
          onClear={p.endSelection}
          onDelete={p.askDelete}
        />
      )}
    </main>
  );
}
