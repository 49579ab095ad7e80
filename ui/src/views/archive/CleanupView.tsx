// The clean-up view: the warning over the usage limit, largest or oldest first, one row per
// entry whose file is there (select, preview, open, its size), loading more near the end, and
// the selection's bar with the size it frees.
import { useTranslation } from 'react-i18next';
import { formatBytes, formatDurationMs } from '../../shell/format';
import type { CaptureRow } from '../../shell/types';
import { entryTitle, formatDate, sizeOf, totalSize, type CleanOrder } from './archiveModel';
import { Thumb, typeKey } from './Card';
import { SelectionBar } from './SelectionBar';

interface CleanupViewProps {
  rows: readonly CaptureRow[];
  entries: readonly CaptureRow[];
  total: number;
  usage: number | null;
  threshold: number;
  order: CleanOrder;
  setOrder(o: CleanOrder): void;
  selected: ReadonlySet<string>;
  toggle(uuid: string): void;
  selectAll(): void;
  clear(): void;
  askDelete(): void;
  preview(row: CaptureRow): void;
  openFile(row: CaptureRow): void;
  onNearEnd(): void;
}

export function CleanupView(p: CleanupViewProps) {
  const { t } = useTranslation();
  const tr = t as unknown as (k: string, o?: Record<string, unknown>) => string;
  const { usage, threshold, selected } = p;
  return (
    <main className="ar-main ar-clean">
      {usage !== null && usage > threshold && (
        <div className="ar-warn">
          {'⚠ ' + t('archive.cleanupView.warn', { used: formatBytes(usage), limit: Math.round(threshold / 1_000_000_000) })}
        </div>
      )}
      <div className="ar-filter-row">
        <div className="ar-chips">
          {(['size', 'old'] as CleanOrder[]).map((o) => (
            <button key={o} type="button" className={`ar-chip${p.order === o ? ' ar-chip-on' : ''}`} onClick={() => p.setOrder(o)}>
              {o === 'size' ? t('archive.cleanupView.sortSize') : t('archive.cleanupView.sortOld')}
            </button>
          ))}
        </div>
        <div className="ar-count">
          {t('archive.cleanupView.header', { n: p.total, size: usage === null ? '—' : formatBytes(usage) })}
        </div>
      </div>
      <div
        className="ar-list ar-rows"
        onScroll={(e) => {
          const el = e.currentTarget;
          if (el.scrollHeight - el.scrollTop - el.clientHeight < 2 * el.clientHeight) p.onNearEnd();
        }}
      >
        {p.rows.map((row) => (
          <div key={row.uuid} className={`ar-row${selected.has(row.uuid) ? ' ar-row-on' : ''}`} onClick={() => p.toggle(row.uuid)}>
            <input type="checkbox" checked={selected.has(row.uuid)} readOnly aria-label={t('archive.select')} />
            <button
              type="button"
              className="ar-row-thumb"
              title={t('archive.menu.preview')}
              onClick={(e) => {
                e.stopPropagation();
                p.preview(row);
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
                p.openFile(row);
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
            : t('archive.cleanupView.selInfo', { n: selected.size, size: formatBytes(totalSize(p.entries, selected)) })
        }
        count={selected.size}
        onSelectAll={p.selectAll}
        onClear={p.clear}
        onDelete={p.askDelete}
      />
    </main>
  );
}
