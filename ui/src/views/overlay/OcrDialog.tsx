// The in-place text-recognition dialog: busy, error or editable text.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Rect } from '../../annotation/model';
import { ocrDialogPos } from './inplaceGeometry';

export type OcrState = { status: 'busy' } | { status: 'done'; text: string } | { status: 'error'; message: string };

export function OcrDialog({ state, region, onClose, onCopy }: {
  state: OcrState;
  region: Rect;
  onClose: () => void;
  onCopy: (text: string) => void;
}) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState(state.status === 'done' ? state.text : '');
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const moved = useRef(false);

  useEffect(() => {
    if (state.status === 'done') setText(state.text);
  }, [state]);

  useLayoutEffect(() => {
    if (moved.current || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPos(ocrDialogPos(region, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [state.status, region]);

  useEffect(() => {
    const id = requestAnimationFrame(() => {
      if (state.status === 'done') {
        area.current?.focus();
        area.current?.select();
      } else box.current?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [state.status]);

  const canCopy = state.status === 'done' && text.trim() !== '';
  const onKey = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && canCopy) {
      e.preventDefault();
      onCopy(text);
    }
  };
  const startMove = (e: React.MouseEvent) => {
    if (!box.current) return;
    e.preventDefault();
    const r = box.current.getBoundingClientRect();
    const ox = e.clientX - r.left, oy = e.clientY - r.top;
    const mv = (ev: MouseEvent) => {
      moved.current = true;
      setPos({
        left: Math.max(0, Math.min(window.innerWidth - r.width, ev.clientX - ox)),
        top: Math.max(0, Math.min(window.innerHeight - r.height, ev.clientY - oy)),
      });
    };
    const upH = () => {
      window.removeEventListener('mousemove', mv);
      window.removeEventListener('mouseup', upH);
    };
    window.addEventListener('mousemove', mv);
    window.addEventListener('mouseup', upH);
  };

  return (
    <div className="ocr-dim" onMouseDown={(e) => e.stopPropagation()}>
      <div
        ref={box}
        className="ocr-dialog"
        tabIndex={-1}
        onKeyDown={onKey}
        style={pos ? { left: pos.left, top: pos.top } : { visibility: 'hidden' }}
      >
        <div className="ocr-title" onMouseDown={startMove}>{t('editor.ocrTitle')}</div>
        {state.status === 'busy' && <div className="ocr-msg">{t('editor.ocrBusy')}</div>}
        {state.status === 'error' && <div className="ocr-msg ocr-error">{t('editor.ocrError', { msg: state.message })}</div>}
        {state.status === 'done' && (
          <>
            <textarea
              ref={area}
              className="ocr-text"
              value={text}
              spellCheck={false}
              placeholder={t('editor.ocrEmpty')}
              onChange={(e) => setText(e.target.value)}
            />
            <div className="ocr-chars">{t('editor.ocrChars', { n: text.length })}</div>
          </>
        )}
        <div className="ocr-buttons">
          <button type="button" onClick={onClose}>{t('editor.closeBtn')}</button>
          {state.status === 'done' && (
            <button type="button" className="ocr-copy" disabled={!canCopy} title={t('editor.ocrCopyTip')} onClick={() => onCopy(text)}>
              {t('editor.copy')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
