// One capture's card (thumbnail, badges, the hover actions, its caption) and the memo box a
// card's name becomes while it is renamed; the thumbnail is shared with the clean-up rows.
import { useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { formatDurationMs } from '../../shell/format';
import { convertFileSrc } from '../../shell/host';
import type { CaptureRow } from '../../shell/types';
import { ImageIcon, PlayIcon, TrashIcon, VideoIcon } from '../../shell/ui/icons';
import { CopyIcon, MoreIcon, StarIcon } from './icons';

export const typeKey = (m: string) => (m === 'video' ? 'video' : m === 'gif' ? 'gif' : 'image');

export function Thumb({ row }: { row: CaptureRow }) {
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

export function Card(p: CardProps) {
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
