// The window's top bar: in the grid, back, the title and the search box (Esc in it clears
// it); in the clean-up view, back to the library, its title and close.
import { useTranslation } from 'react-i18next';
import { CloseIcon } from '../../shell/ui/icons';
import { SEARCH_MAX_CHARS } from './archiveModel';
import { SearchIcon } from './icons';

export function GridHeader({ search, setSearch, onBack }: { search: string; setSearch(s: string): void; onBack(): void }) {
  const { t } = useTranslation();
  return (
    <header className="ar-top">
      <button type="button" className="ar-icon-btn ar-back" title={t('archive.back')} onClick={onBack}>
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
  );
}

export function CleanupHeader({ onBack, onClose }: { onBack(): void; onClose(): void }) {
  const { t } = useTranslation();
  return (
    <header className="ar-top">
      <button type="button" className="ar-icon-btn ar-back" title={t('archive.backToLibrary')} onClick={onBack}>
        ←
      </button>
      <h1 className="ar-title">{t('archive.cleanupTitle')}</h1>
      <div className="ar-spacer" />
      <button type="button" className="ar-icon-btn ar-close" title={t('archive.close')} onClick={onClose}>
        ×
      </button>
    </header>
  );
}
