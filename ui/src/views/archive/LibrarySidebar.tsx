// The grid's side bar: favourites, the period, the source programs (the first few, or all),
// the usage and the way to the clean-up view.
import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../shell/format';
import { SOURCES_SHOWN, appName, type Filters, type Period } from './archiveModel';
import { StarIcon } from './icons';

interface LibrarySidebarProps {
  filters: Filters;
  setFilters(fn: (f: Filters) => Filters): void;
  pinnedCount: number;
  sources: readonly { app: string; count: number }[];
  usage: number | null;
  /** Kept by the page: it outlives a visit to the clean-up view. */
  sourcesExpanded: boolean;
  setSourcesExpanded(fn: (x: boolean) => boolean): void;
  onCleanup(): void;
}

export function LibrarySidebar(p: LibrarySidebarProps) {
  const { filters, setFilters, pinnedCount, sources, usage, sourcesExpanded, setSourcesExpanded, onCleanup } = p;
  const { t } = useTranslation();
  const shownSources = sourcesExpanded ? sources : sources.slice(0, SOURCES_SHOWN);
  return (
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
        <button type="button" className="ar-link" onClick={onCleanup}>
          {t('archive.cleanup')}
        </button>
      </div>
    </aside>
  );
}
