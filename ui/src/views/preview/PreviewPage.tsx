// The preview window (mode "preview"): a saved recording, a library entry or a failed
// recording, from the window's address. Plays or shows the file, lists its facts and offers
// edit, copy, save-as, open, reveal and delete.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog, EditConfirmDialog } from '../../shell/ui/ConfirmDialog';
import { dialog, currentWindow } from '../../shell/framework';
import { convertFileSrc, invokeRaw } from '../../shell/host';
import { useMediaFile } from '../../shell/mediaFile';
import { durationText, fileName, parsePreviewQuery, saveFilter, sizeText, titleKey } from './previewModel';
import './preview.css';

interface Facts {
  duration: number;
  width: number;
  height: number;
}

const closeWindow = () => void currentWindow.close().catch(() => {});

export function PreviewPage() {
  const { t, i18n } = useTranslation();
  const q = useMemo(() => parsePreviewQuery(window.location.search), []);
  const [facts, setFacts] = useState<Facts | null>(null);
  const [maxSize, setMaxSize] = useState<{ w: number; h: number } | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saved, setSaved] = useState(false);
  const [askEditor, setAskEditor] = useState(false);
  const [askDelete, setAskDelete] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const name = q.file ? fileName(q.file) : '';
  const still = q.format === 'gif' || q.format === 'image';

  useEffect(() => {
    void currentWindow.setTitle(String(i18n.t(titleKey(q) as never))).catch(() => {});
  }, [t, q, i18n, i18n.language]);

  const copy = useCallback(() => {
    if (!q.file) return;
    invokeRaw('copy_capture_path', { path: q.file }).then(closeWindow, (e) => console.warn('[preview] copy', e));
  }, [q]);

  const save = useCallback(async () => {
    if (!q.file || q.status !== 'saved') return;
    let dest: string | null;
    try {
      dest = await dialog.save({ defaultPath: name, filters: [saveFilter(q.format)] });
    } catch (e) {
      console.warn('[preview] save', e);
      return;
    }
    if (!dest) return;
    try {
      await invokeRaw('export_capture_as', { src: q.file, dest });
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 2000);
    } catch (e) {
      console.warn('[preview] save', e);
    }
  }, [q, name]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === 'Escape') closeWindow();
      else if (mod && (e.key === 's' || e.key === 'S')) {
        e.preventDefault();
        if (q.status === 'saved') void save();
      } else if (mod && (e.key === 'c' || e.key === 'C')) {
        e.preventDefault();
        if (q.status === 'saved') copy();
      } else if (mod && (e.key === 'w' || e.key === 'W')) {
        e.preventDefault();
        closeWindow();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [q, save, copy]);

  useEffect(() => () => {
    if (savedTimer.current) clearTimeout(savedTimer.current);
  }, []);

  const src = q.file ? convertFileSrc(q.file) : '';
  const video = useMediaFile(q.file && !still && q.status === 'saved' ? q.file : null);
  const videoSrc = video.url;

  if (q.status === 'failed') {
    return (
      <div className="pv-root pv-failed">
        <div className="pv-failed-box">
          <div className="pv-failed-icon">⚠</div>
          <div className="pv-failed-title">{t('preview.failed')}</div>
          <div className="pv-failed-error">{q.error ?? t('preview.noError')}</div>
          <div className="pv-failed-actions">
            <button type="button" className="pv-btn" onClick={closeWindow}>
              {t('preview.close')}
            </button>
            <button
              type="button"
              className="pv-btn pv-primary"
              onClick={() => {
                invokeRaw('start_capture_from_main', { kind: 'video_region' }).catch((e) => console.warn('[preview] retake', e));
                closeWindow();
              }}
            >
              {t('preview.recapture')}
            </button>
          </div>
        </div>
      </div>
    );
  }

  const onImage = (img: HTMLImageElement) => {
    setFacts({ duration: 0, width: img.naturalWidth, height: img.naturalHeight });
    const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    setMaxSize({ w: Math.round(img.naturalWidth / dpr), h: Math.round(img.naturalHeight / dpr) });
    if (!/\.gif$/i.test(name)) return;
    if (q.duration !== null && q.duration > 0) {
      setFacts((f) => (f ? { ...f, duration: q.duration! / 1000 } : f));
      return;
    }
    invokeRaw<unknown>('gif_duration_secs', { path: q.file }).then((d) => {
      if (typeof d === 'number' && d > 0) setFacts((f) => (f ? { ...f, duration: d } : f));
    }, () => {});
  };

  const onVideoSize = (v: HTMLVideoElement) => {
    const width = v.videoWidth, height = v.videoHeight;
    if (width > 0 && height > 0)
      setFacts((f) => (f && f.width === width && f.height === height ? f : { duration: f?.duration ?? v.duration, width, height }));
  };

  const edit = (force: boolean) => {
    invokeRaw('open_capture_in_editor', { uuid: q.uuid, force }).then(closeWindow, (e) => {
      if (!force && String(e).includes('E_EDITOR_DIRTY')) setAskEditor(true);
      else console.warn(force ? '[preview] edit force' : '[preview] edit', e);
    });
  };

  const remove = async () => {
    setAskDelete(false);
    try {
      // A library entry goes through the library, so no row points at a trashed file.
      if (q.uuid) {
        await invokeRaw('delete_capture', { uuid: q.uuid });
        await invokeRaw('finalize_delete', { uuid: q.uuid });
      } else {
        await invokeRaw('move_to_trash', { path: q.file });
      }
      closeWindow();
    } catch (e) {
      console.warn('[preview] move_to_trash', e);
    }
  };

  return (
    <div className="pv-root">
      <div className="pv-media">
        {!q.file ? (
          <div className="pv-media-text">{t('preview.noPath')}</div>
        ) : loadFailed || video.failed ? (
          <div className="pv-media-text">
            ⚠ {t('preview.loadFailed')}
            <br />
            {t('preview.loadFailedHint')}
          </div>
        ) : still ? (
          <img
            className="pv-image"
            src={src}
            alt={name}
            style={maxSize ? { maxWidth: `min(100%, ${maxSize.w}px)`, maxHeight: `min(100%, ${maxSize.h}px)` } : undefined}
            onLoad={(e) => onImage(e.currentTarget)}
            onError={() => setLoadFailed(true)}
          />
        ) : (
          videoSrc && <video
            className="pv-video"
            src={videoSrc}
            controls
            autoPlay
            onLoadedMetadata={(e) => {
              // Starts by itself even where the engine keeps an autoplay element paused.
              void e.currentTarget.play().catch(() => {});
              setFacts({ duration: e.currentTarget.duration, width: e.currentTarget.videoWidth, height: e.currentTarget.videoHeight });
            }}
            // The engine may know the picture's size only from its first decoded frame: the
            // size is read again whenever it changes.
            onResize={(e) => onVideoSize(e.currentTarget)}
            onLoadedData={(e) => onVideoSize(e.currentTarget)}
            onError={() => setLoadFailed(true)}
          />
        )}
      </div>
      {q.clipboard === 'fail' && <div className="pv-bar pv-warn">⚠ {t('preview.clipboardFail')}</div>}
      {q.dropped !== null && (
        <div className="pv-bar pv-warn" data-note="dropped">
          ⚠ {t('preview.framesDropped', { count: q.dropped })}
        </div>
      )}
      {q.soundLost && (
        <div className="pv-bar pv-warn" data-note="sound">
          ⚠ {t('preview.soundLost')}
        </div>
      )}
      {saved && <div className="pv-bar pv-ok">✓ {t('preview.saveDone')}</div>}
      <div className="pv-facts">
        <div className="pv-fact-file">
          <span className="pv-key">{t('preview.file')}</span> <span className="pv-name">{name || '-'}</span>
        </div>
        <div className="pv-fact-line">
          {facts && facts.duration > 0 && (
            <span className="pv-duration">
              <span className="pv-key">{t('preview.duration')}</span> {durationText(facts.duration)}
            </span>
          )}
          {facts && facts.width > 0 && facts.height > 0 && (
            <span className="pv-resolution">
              <span className="pv-key">{t('preview.resolution')}</span> {facts.width} × {facts.height}
            </span>
          )}
          {q.size > 0 && (
            <span className="pv-size">
              <span className="pv-key">{t('preview.size')}</span> {sizeText(q.size)}
            </span>
          )}
        </div>
      </div>
      <div className="pv-actions">
        {q.format === 'image' && q.uuid && (
          <button type="button" className="pv-btn pv-primary" data-act="edit" onClick={() => edit(false)}>
            ✏️ {t('preview.edit')}
          </button>
        )}
        {q.file && (
          <button type="button" className="pv-btn" data-act="copy" onClick={copy}>
            📋 {t('preview.copy')}
          </button>
        )}
        <button type="button" className="pv-btn" data-act="save" title={t('preview.saveTip')} onClick={() => void save()}>
          💾 {t('preview.save')}
        </button>
        <button type="button" className="pv-btn" data-act="open" onClick={() => q.file && invokeRaw('open_file', { path: q.file }).catch((e) => console.warn('[preview] open_file', e))}>
          {still ? '🖼️' : '🎬'} {t('preview.openFile')}
        </button>
        <button type="button" className="pv-btn" data-act="folder" onClick={() => q.file && invokeRaw('open_folder', { path: q.file }).catch((e) => console.warn('[preview] open_folder', e))}>
          📁 {t('preview.openFolder')}
        </button>
        {q.file && (
          <button type="button" className="pv-btn pv-danger" data-act="delete" onClick={() => setAskDelete(true)}>
            🗑️ {t('preview.delete')}
          </button>
        )}
      </div>
      {askEditor && (
        <EditConfirmDialog
          onCancel={() => setAskEditor(false)}
          onConfirm={() => {
            setAskEditor(false);
            edit(true);
          }}
        />
      )}
      {askDelete && (
        <ConfirmDialog
          danger
          title={t('preview.deleteTitle')}
          body={<span className="pv-pre">{t('preview.deleteConfirm', { name })}</span>}
          confirmLabel={t('preview.delete')}
          cancelLabel={t('preview.cancel')}
          onCancel={() => setAskDelete(false)}
          onConfirm={() => void remove()}
        />
      )}
    </div>
  );
}
