// The bar of a selection: how many are selected, select all, clear and delete.
import { useTranslation } from 'react-i18next';

interface SelectionBarProps {
  text: string;
  count: number;
  /** The clear button stays usable with nothing selected (it also ends selection mode). */
  clearAlwaysOn?: boolean;
  onSelectAll(): void;
  onClear(): void;
  onDelete(): void;
}

export function SelectionBar(p: SelectionBarProps) {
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
