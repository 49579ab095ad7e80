import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { currentWindow } from '../../shell/framework';
import { subscribe } from '../../shell/host';
import type { OcrResult } from '../../shell/types';
import { useCloseShortcut } from '../../shell/useCloseShortcut';

function isResult(v: unknown): v is OcrResult {
  return !!v && typeof v === 'object' && typeof (v as OcrResult).status === 'string';
}

export function OcrResultPage() {
  const { t, i18n } = useTranslation();
  const [result, setResult] = useState<OcrResult>({ status: 'busy', text: '' });
  const [text, setText] = useState('');
  const box = useRef<HTMLTextAreaElement>(null);
  const focusNext = useRef(false);
  const state = useRef({ result, text });
  state.current = { result, text };

  useEffect(() => {
    const take = (r: unknown) => {
      if (!isResult(r)) return;
      const next = { status: r.status, text: typeof r.text === 'string' ? r.text : '' };
      setResult(next);
      if (next.status === 'done') {
        setText(next.text);
        focusNext.current = true;
      }
    };
    // The answer to the question can come after a newer result's event (they travel apart):
    // once an event has come, the answer is older news and is dropped.
    let updated = false;
    const unsubscribe = subscribe<OcrResult>('ocr-result-update', (r) => {
      updated = true;
      take(r);
    });
    command('get_ocr_result_data')
      .then((r) => {
        if (!updated) take(r);
      })
      .catch(() => {});
    return unsubscribe;
  }, []);

  useEffect(() => {
    const title = t('editor.ocrTitle');
    document.title = title;
    currentWindow.setTitle(title).catch(() => {});
  }, [t, i18n.language]);

  useEffect(() => {
    if (!focusNext.current) return;
    focusNext.current = false;
    const id = requestAnimationFrame(() => {
      box.current?.focus();
      box.current?.select();
    });
    return () => cancelAnimationFrame(id);
  });

  const close = useCallback(() => {
    currentWindow.close().catch((e) => console.warn('[ocr-window] close failed', e));
  }, []);

  const copy = useCallback(() => {
    const { result: r, text: current } = state.current;
    if (r.status !== 'done' || current.trim() === '') return;
    command('copy_text_to_clipboard', { text: current })
      .then(async () => {
        await command('close_editor').catch(() => {});
        close();
      })
      .catch((e) => console.warn('[ocr-window] copy failed', e));
  }, [close]);

  useCloseShortcut(close);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        copy();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close, copy]);

  const canCopy = result.status === 'done' && text.trim() !== '';

  return (
    <div className="ocr-window">
      <h1
        className="ocr-window-title"
        onMouseDown={(e) => {
          if (e.button === 0) currentWindow.startDragging().catch(() => {});
        }}
      >
        {t('editor.ocrTitle')}
      </h1>
      <div className="ocr-window-body">
        {result.status === 'busy' && <div className="ocr-window-busy">{t('editor.ocrBusy')}</div>}
        {result.status === 'error' && <div className="ocr-window-error">{t('editor.ocrError', { msg: result.text })}</div>}
        {result.status === 'done' && (
          <>
            <textarea
              ref={box}
              className="ocr-window-text"
              spellCheck={false}
              placeholder={t('editor.ocrEmpty')}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
            <div className="ocr-window-count">{t('editor.ocrChars', { n: text.length })}</div>
          </>
        )}
      </div>
      <div className="ocr-window-actions">
        <button type="button" className="ocr-window-btn" onClick={close}>
          {t('editor.closeBtn')}
        </button>
        {result.status === 'done' && (
          <button
            type="button"
            className="ocr-window-btn ocr-window-copy"
            title={t('editor.ocrCopyTip')}
            disabled={!canCopy}
            onClick={copy}
          >
            {t('editor.copy')}
          </button>
        )}
      </div>
    </div>
  );
}
