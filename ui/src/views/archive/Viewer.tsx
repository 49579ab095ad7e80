// The viewer of one capture: the picture fitted to the window (or the video, playing), its
// line of facts, and edit, copy, open and reveal.
import { useEffect, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { formatDurationMs } from '../../shell/format';
import { convertFileSrc } from '../../shell/host';
import { useMediaFile } from '../../shell/mediaFile';
import type { CaptureRow } from '../../shell/types';
import { formatDate } from './archiveModel';
import { typeKey } from './Card';

interface ViewerProps {
  row: CaptureRow;
  title: string;
  onClose(): void;
  onEdit(): void;
  onCopy(): void;
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function Viewer({ row, title, onClose, onEdit, onCopy, onOpenFile, onOpenFolder }: ViewerProps) {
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

