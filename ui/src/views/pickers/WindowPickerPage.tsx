import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { translateBackendError } from '../../shell/errors';
import { currentWindow } from '../../shell/framework';
import { useCloseShortcut } from '../../shell/useCloseShortcut';
import { offeredWindows, pickerFor, type WindowItem } from './pickerModel';
import './pickers.css';

/** The list of open windows: choosing one captures it, records it, or starts its scrolling capture. */
export function WindowPickerPage() {
  const { t, i18n } = useTranslation();
  const purpose = pickerFor(window.location.search);
  const title =
    purpose === 'video' ? t('picker.titleVideo') : purpose === 'scroll' ? '스크롤 캡처할 창 선택' : t('picker.titleImage');
  const [items, setItems] = useState<WindowItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const close = () => {
    currentWindow.close().catch(() => {});
  };
  useCloseShortcut(close);

  useEffect(() => {
    document.title = title;
    currentWindow.setTitle(title).catch(() => {});
  }, [title]);

  useEffect(() => {
    command('list_windows')
      .then((l) => setItems(offeredWindows(l)))
      .catch((e) => setError(translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) })));
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [i18n]);

  const choose = (hwnd: number) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    if (purpose === 'scroll') {
      // The native side closes this window once it has the call; closing it here before
      // then could lose the call, so the page closes it only after the answer.
      command('start_scroll_capture', { hwnd })
        .catch((e) => console.warn('[scroll] start failed', e))
        .finally(close);
      return;
    }
    const run = purpose === 'video' ? command('start_video_window', { hwnd }) : command('capture_window', { hwnd });
    run.then(close).catch((e) => {
      setError(translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) }));
      busyRef.current = false;
      setBusy(false);
    });
  };

  return (
    <div className="window-picker">
      <header className="window-picker-head">
        <h1>{title}</h1>
        <span className="window-picker-cancel">{t('picker.cancelHint')}</span>
      </header>
      {error && <div className="window-picker-error">{error}</div>}
      <div className={`window-picker-list${busy ? ' is-busy' : ''}`}>
        {items.length === 0 && !error && <div className="window-picker-empty">{t('picker.empty')}</div>}
        {items.map((w) => (
          <button key={w.hwnd} type="button" className="window-picker-item" title={w.title} disabled={busy} onClick={() => choose(w.hwnd)}>
            <span className="window-picker-names">
              {w.app ? (
                <>
                  <span className="window-picker-app">{w.app}</span>
                  <span className="window-picker-title">{w.title}</span>
                </>
              ) : (
                <span className="window-picker-app">{w.title}</span>
              )}
            </span>
            <span className="window-picker-size">
              {w.width} × {w.height}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
