import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { subscribe } from '../../shell/host';
import { holdFirstPaint } from '../../shell/firstPaint';
import type { ToastData } from '../../shell/types';
import { CLOSE_MS, FADE_MS, isLibraryNotice, toastMessage } from './toastModel';

function isToastData(v: unknown): v is ToastData {
  return !!v && typeof v === 'object' && typeof (v as ToastData).kind === 'string';
}

export function ToastPage() {
  const { t, i18n } = useTranslation();
  const [data, setData] = useState<ToastData | null>(null);
  const [fading, setFading] = useState(false);
  // Bumped for every new data, so the timers restart even when the data is equal.
  const [generation, setGeneration] = useState(0);
  const closed = useRef(false);

  // The window goes on screen once its page has painted: with the text, not before it.
  const paintHold = useRef<(() => void) | null>(null);
  useEffect(() => {
    const release = holdFirstPaint();
    paintHold.current = release;
    const take = (d: unknown) => {
      if (!isToastData(d)) return;
      setData({ kind: d.kind, path: typeof d.path === 'string' ? d.path : '' });
      setFading(false);
      setGeneration((g) => g + 1);
    };
    // An answer that comes after a newer toast's event is older news and is dropped.
    let refreshed = false;
    const off = subscribe<ToastData>('toast-refresh', (d) => {
      refreshed = true;
      take(d);
    });
    command('get_toast_data')
      .then((d) => {
        if (refreshed) return;
        take(d);
        if (!isToastData(d)) release();  // nothing to wait for
      })
      .catch((e) => {
        console.warn('[toast] get_toast_data failed', e);
        release();
      });
    return () => {
      off();
      release();
    };
  }, []);

  useEffect(() => {
    if (data) paintHold.current?.();
  }, [data]);

  useEffect(() => {
    if (generation === 0) return;
    closed.current = false;
    const fade = setTimeout(() => setFading(true), FADE_MS);
    const close = setTimeout(() => {
      closed.current = true;
      command('close_toast').catch(() => {});
    }, CLOSE_MS);
    return () => {
      clearTimeout(fade);
      clearTimeout(close);
    };
  }, [generation]);

  if (!data) return null;
  const msg = toastMessage(data, {
    t: (k, v) => String(i18n.t(k as never, v as never)),
    exists: (k) => i18n.exists(k),
  });

  return (
    <div className={`toast-root toast-${msg.kind}${isLibraryNotice(data.kind) ? ' toast-notice' : ''}${fading ? ' is-fading' : ''}`}>
      <div className="toast-box">
        <span className="toast-text">{msg.kind === 'saved' ? <WithName text={msg.text} name={msg.filename} /> : msg.text}</span>
        {msg.kind === 'saved' && (
          <button
            type="button"
            className="toast-btn"
            onClick={() => {
              command('open_folder', { path: msg.path })
                .then(() => command('close_toast'))
                .catch((e) => console.warn('[toast] open_folder failed', e));
            }}
          >
            {t('toast.openFolder')}
          </button>
        )}
      </div>
    </div>
  );
}

// The file name is kept on one line of its own where the words before it would break it
// (it carries hyphens); only a name wider than the toast is cut.
function WithName({ text, name }: { text: string; name: string }) {
  const at = name ? text.indexOf(name) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <span className="toast-name">{name}</span>
      {text.slice(at + name.length)}
    </>
  );
}
