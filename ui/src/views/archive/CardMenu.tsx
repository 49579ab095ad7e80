// A card's "more" menu: placed by its button inside the window, closed by any click elsewhere
// (and by the list's scroll); open in the editor or preview, reveal, rename.
import { useEffect, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import type { CaptureRow } from '../../shell/types';
import { menuPlace } from './archiveModel';

type MenuState = { uuid: string; style: CSSProperties } | null;

export function useCardMenu() {
  const [menu, setMenu] = useState<MenuState>(null);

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

  return { menu, setMenu, openMenu };
}

interface CardMenuProps {
  row: CaptureRow;
  style: CSSProperties;
  onClose(): void;
  onEdit(): void;
  onPreview(): void;
  onOpenFolder(): void;
  onRename(): void;
}

export function CardMenu({ row, style, onClose, onEdit, onPreview, onOpenFolder, onRename }: CardMenuProps) {
  const { t } = useTranslation();
  return (
    <div className="ar-menu" style={style} onMouseDown={(e) => e.stopPropagation()}>
      {row.media_type === 'image' ? (
        <button type="button" className="ar-menu-item" onClick={() => (onClose(), onEdit())}>
          {t('archive.menu.openEditor')}
        </button>
      ) : (
        <button type="button" className="ar-menu-item" onClick={() => (onClose(), onPreview())}>
          {t('archive.menu.preview')}
        </button>
      )}
      <button type="button" className="ar-menu-item" onClick={() => (onClose(), onOpenFolder())}>
        {t('archive.menu.openFolder')}
      </button>
      <button type="button" className="ar-menu-item" onClick={() => (onClose(), onRename())}>
        {t('archive.menu.rename')}
      </button>
    </div>
  );
}
