import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { convertFileSrc } from '../../shell/host';
import { relativeTime } from '../../shell/format';
import type { CaptureRow } from '../../shell/types';
import { ImageIcon, PlayIcon } from '../../shell/ui/icons';
import { durationBadge, menuItems, menuPlacement, metaText, type MenuAction } from './mainModel';

export interface RecentStripProps {
  rows: CaptureRow[];
  now: () => number;
  onViewAll: () => void;
  onOpen: (row: CaptureRow) => void;
  onAction: (row: CaptureRow, action: MenuAction) => void;
}

export function RecentStrip(p: RecentStripProps) {
  const { t } = useTranslation();
  const [menu, setMenu] = useState<{ uuid: string; style: CSSProperties } | null>(null);

  return (
    <section className="ms-recent">
      <div className="ms-recent-head">
        <h2 className="ms-recent-title">{t('main.recent.title')}</h2>
        <button type="button" className="ms-link ms-viewall" onClick={p.onViewAll}>
          {`${t('main.recent.viewAll')} →`}
        </button>
      </div>
      {p.rows.length === 0 ? (
        <div className="ms-recent-empty">
          <ImageIcon size={28} />
          <div className="ms-recent-empty-title">{t('main.recent.empty.title')}</div>
          <div className="ms-recent-empty-body">{t('main.recent.empty.body')}</div>
        </div>
      ) : (
        <div className="ms-recent-grid">
          {p.rows.map((row) => (
            <RecentCard
              key={row.uuid}
              row={row}
              now={p.now}
              menuStyle={menu?.uuid === row.uuid ? menu.style : null}
              onOpen={() => p.onOpen(row)}
              onMenu={(style) => setMenu(style ? { uuid: row.uuid, style } : null)}
              onAction={(a) => {
                setMenu(null);
                p.onAction(row, a);
              }}
            />
          ))}
        </div>
      )}
    </section>
  );
}

interface CardProps {
  row: CaptureRow;
  now: () => number;
  menuStyle: CSSProperties | null;
  onOpen: () => void;
  onMenu: (style: CSSProperties | null) => void;
  onAction: (a: MenuAction) => void;
}

function RecentCard({ row, now, menuStyle, onOpen, onMenu, onAction }: CardProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [thumbFailed, setThumbFailed] = useState(false);
  const open = menuStyle !== null;
  const type = row.media_type === 'video' || row.media_type === 'gif' ? row.media_type : 'image';

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onMenu(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onMenu(null);
      }
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, onMenu]);

  const toggleMenu = (e: React.MouseEvent) => {
    e.stopPropagation();
    if (open) return onMenu(null);
    const r = ref.current!.getBoundingClientRect();
    const place = menuPlacement({ left: r.left, top: r.top, bottom: r.bottom, width: r.width }, window.innerHeight);
    onMenu({ position: 'fixed', ...place });
  };

  const rel = relativeTime(now(), row.created_at);
  const timeText = 'n' in rel ? t(rel.key, { n: rel.n }) : t(rel.key);
  const duration = durationBadge(row);
  const thumb = row.thumb_path && !thumbFailed ? convertFileSrc(row.thumb_path) : null;

  return (
    <div
      ref={ref}
      className={`ms-rcard ms-rcard-${type}${row.file_missing ? ' is-missing' : ''}${open ? ' is-menu' : ''}`}
      data-uuid={row.uuid}
      onClick={() => {
        if (!row.file_missing) onOpen();
      }}
    >
      <div className="ms-rthumb" title={row.file_missing ? t('main.recent.fileMissingHint') : undefined}>
        {thumb ? (
          <img src={thumb} alt="" draggable={false} onError={() => setThumbFailed(true)} />
        ) : (
          <span className="ms-rthumb-ph">{type === 'image' ? <ImageIcon size={22} /> : <PlayIcon size={22} />}</span>
        )}
        <span className={`ms-rbadge ms-rbadge-${type}`}>{t(`main.recent.type.${type}`)}</span>
        {row.pinned && <span className="ms-rstar">★</span>}
        <button type="button" className="ms-rmore" aria-label={t('main.recent.more')} title={t('main.recent.more')} onClick={toggleMenu}>
          ⋯
        </button>
        {duration && <span className="ms-rduration">{duration}</span>}
        {row.file_missing && (
          <span className="ms-rmissing">
            <span className="ms-rmissing-sign">⚠</span>
            <span>{t('main.recent.fileMissing')}</span>
          </span>
        )}
      </div>
      <div className="ms-rcaption">
        <div className="ms-rtime">{timeText}</div>
        <div className="ms-rmeta">{row.file_missing ? t('main.recent.fileMissingCaption') : metaText(row)}</div>
      </div>
      {menuStyle && (
        <div className="ms-rmenu" role="menu" style={menuStyle} onClick={(e) => e.stopPropagation()}>
          {menuItems(row).map((a) => (
            <button
              key={a}
              type="button"
              role="menuitem"
              className={`ms-rmenu-item${a === 'delete' ? ' is-danger' : ''}`}
              data-action={a}
              onClick={() => onAction(a)}
            >
              {t(`main.recent.menu.${a}`)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
