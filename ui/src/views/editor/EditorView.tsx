// The editor window page: one image at full resolution with its annotations,
// zoom, and save / copy / text recognition / cancel / recapture.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { draw, type Ctx2D } from '../../annotation/draw';
import { EDITOR, currentList, resetHistory, textEntryLook, textPreview, visibleList, type EditState, type Effect } from '../../annotation/editing';
import { drawSelection, EDITOR_LOOK } from '../../annotation/feedback';
import { parseInitialAnns, textLines } from '../../annotation/model';
import { canvasPng, jsonBytes, loadImageFile } from '../../annotation/native';
import { textBoxEvents } from '../../annotation/ui/host';
import { useAnnotationCanvas } from '../../annotation/ui/useAnnotationCanvas';
import { ColourPopover, EDITOR_BAR, HistoryButtons, StyleOptions, ToolButtons, withKey, type PopoverAt } from '../../annotation/ui/AnnotationBar';
import { errorText } from '../../shell/errors';
import { command, notify } from '../../shell/commands';
import { currentWindow, dialog } from '../../shell/framework';
import type { EditorImage } from '../../shell/types';
import { CheatSheet } from './CheatSheet';
import { anchorScroll, fitZoom, wheelZoom, zoomIn, zoomOut, zoomPercent, ZOOM_MAX, ZOOM_MIN } from './zoom';
import './editor.css';


export function EditorView() {
  const { t, i18n } = useTranslation();
  const [info, setInfo] = useState<EditorImage | null>(null);
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  const [zoom, setZoomState] = useState(1);
  const zoomRef = useRef(1);
  const setZoom = (z: number) => {
    zoomRef.current = z;
    setZoomState(z);
  };
  const fitted = useRef(false);
  const busy = useRef(false);
  const [error, setError] = useState<{ text: string; n: number } | null>(null);
  const [sheet, setSheet] = useState(false);
  const [popover, setPopover] = useState<PopoverAt | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const lastPointer = useRef<{ x: number; y: number } | null>(null);
  const infoRef = useRef<EditorImage | null>(null);
  infoRef.current = info;
  const imgRef = useRef<HTMLImageElement | null>(null);
  imgRef.current = img;

  // ----- the editing core and the canvas -----
  const actions = useRef<Record<'save' | 'copy' | 'cancel' | 'ocr', () => void>>({ save: () => {}, copy: () => {}, cancel: () => {}, ocr: () => {} });
  const paint = (ctx: Ctx2D, c: HTMLCanvasElement, s: EditState) => {
    const inf = infoRef.current;
    const im = imgRef.current;
    if (!inf || !im) return;
    const sc = inf.scale || 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.scale(sc, sc);
    ctx.drawImage(im, 0, 0, inf.width / sc, inf.height / sc);
    const list = visibleList(s);
    for (const a of list) draw(ctx, a, im, sc);
    if (s.pending) draw(ctx, s.pending, im, sc);
    const preview = textPreview(s);
    if (preview) draw(ctx, preview);
    drawSelection(ctx, list, s.selection, EDITOR_LOOK, measurer);
  };
  const onEffect = (e: Effect) => {
    switch (e.type) {
      case 'zoom':
        applyZoom(e.how);
        break;
      case 'save':
      case 'copy':
      case 'cancel':
      case 'ocr':
        actions.current[e.type]();
        break;
      default:
        break;
    }
  };
  const { st, measurer, canvas, textBox, dispatch } = useAnnotationCanvas({
    host: EDITOR,
    paint,
    onEffect,
    // Keys wait for the image. The cheat sheet takes only Esc (in the capture phase); every
    // other key still works.
    keysHeld: () => !infoRef.current || !imgRef.current,
  });

  const showError = useCallback((text: string) => setError((e) => ({ text, n: (e?.n ?? 0) + 1 })), []);
  useEffect(() => {
    if (!error) return;
    const id = window.setTimeout(() => setError(null), 4000);
    return () => window.clearTimeout(id);
  }, [error]);

  // ----- title -----
  useEffect(() => {
    currentWindow.setTitle(t('editor.windowTitle')).catch(() => {});
  }, [t, i18n.language]);

  // ----- start -----
  useEffect(() => {
    let gone = false;
    command('get_editor_image_path')
      .then((inf) => {
        if (gone || !inf) return;
        if (inf.initial_anns != null) {
          const r = parseInitialAnns(inf.initial_anns);
          if (r.failed) console.error('[editor] initial_anns parse failed');
          else if (r.dropped > 0) console.warn(`[editor] initial_anns: dropped ${r.dropped} invalid entries`);
          if (r.list.length > 0) st.current = resetHistory(st.current, r.list);
        }
        setInfo(inf);
        return loadImageFile(inf.path).then((im) => {
          if (!gone) setImg(im);
        });
      })
      .catch((e) => console.error('[editor] load failed', e));
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const lw = info ? info.width / (info.scale || 1) : 0;
  const lh = info ? info.height / (info.scale || 1) : 0;
  const ready = !!(info && img);

  const fit = useCallback(() => {
    const a = area.current;
    const inf = infoRef.current;
    if (!a || !inf) return 1;
    return fitZoom(a.clientWidth, a.clientHeight, inf.width / (inf.scale || 1), inf.height / (inf.scale || 1));
  }, []);

  useLayoutEffect(() => {
    if (ready && !fitted.current) {
      fitted.current = true;
      setZoom(fit());
    }
  }, [ready, fit]);

  // ----- dirty flag -----
  const index = st.current.index;
  const sentIndex = useRef<number | null>(null);
  useEffect(() => {
    if (sentIndex.current === index) return;
    sentIndex.current = index;
    notify('set_editor_dirty', { dirty: index !== 0 });
  }, [index]);

  const applyZoom = (how: 'in' | 'out' | '100' | 'fit') => {
    const z = zoomRef.current;
    setZoom(how === 'in' ? zoomIn(z) : how === 'out' ? zoomOut(z) : how === '100' ? 1 : fit());
  };

  // ----- result image -----
  const resultImage = async (withAnnotations: boolean): Promise<Uint8Array> => {
    const inf = infoRef.current, im = imgRef.current;
    if (!inf || !im) throw new Error('image not loaded');
    const sc = inf.scale || 1;
    const c = document.createElement('canvas');
    c.width = inf.width;
    c.height = inf.height;
    const ctx = c.getContext('2d')!;
    ctx.scale(sc, sc);
    ctx.drawImage(im, 0, 0, inf.width / sc, inf.height / sc);
    if (withAnnotations) for (const a of currentList(st.current)) draw(ctx, a, im, sc);
    return canvasPng(c, 'toBlob null (tainted canvas?)');
  };

  actions.current.save = () => {
    if (busy.current) {
      console.log('[editor] save ignored — busy');
      return;
    }
    busy.current = true;
    resultImage(true)
      .then((png) => command('save_with_dialog', { pngBytes: jsonBytes(png) }))
      .then((path) => (path ? command('close_editor') : undefined))
      .catch((e) => {
        console.error('[editor] save failed:', e);
        showError(t('editor.saveFailed'));
      })
      .finally(() => {
        busy.current = false;
      });
  };

  actions.current.copy = () => {
    if (busy.current) {
      console.log('[editor] copy ignored — busy');
      return;
    }
    busy.current = true;
    resultImage(true)
      .then((png) => command('complete_capture', { pngBytes: jsonBytes(png), saveFile: false }))
      .then(() => command('close_editor'))
      .catch((e) => {
        console.error('[editor] copy only failed:', e);
        showError(t('editor.copyFailed'));
      })
      .finally(() => {
        busy.current = false;
      });
  };

  actions.current.cancel = () => {
    command('cancel_editor').catch((e) => console.error('[editor] cancel failed', e));
  };

  actions.current.ocr = () => {
    if (busy.current) return;
    command('open_ocr_result_window')
      .then(() => resultImage(false))
      .then((png) => command('ocr_image_png', { pngBytes: jsonBytes(png) }))
      .then((text) => command('set_ocr_result', { status: 'done', text: typeof text === 'string' ? text : '' }))
      .catch((e) => {
        command('set_ocr_result', { status: 'error', text: errorText(e) }).catch(() => {});
      });
  };

  const recapture = async () => {
    if (currentList(st.current).length > 0) {
      const ok = t('editor.continueBtn');
      let answer: unknown;
      try {
        answer = await dialog.message({
          message: t('editor.recaptureConfirm'),
          title: t('editor.recaptureTitle'),
          kind: 'warning',
          buttons: { ok, cancel: t('editor.cancelBtn') },
        });
      } catch (e) {
        // The question could not be asked: say so rather than act as if it was cancelled.
        console.warn('[editor] recapture question failed', e);
        showError(errorText(e));
        return;
      }
      if (answer !== ok && answer !== true && answer !== 'Ok') return;
    }
    command('recapture').catch(() => {});
  };

  // ----- wheel -----
  useEffect(() => {
    const a = area.current;
    if (!a) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const c = canvas.current, inf = infoRef.current;
      if (!c || !inf) return;
      const r = c.getBoundingClientRect();
      const lwNow = inf.width / (inf.scale || 1), lhNow = inf.height / (inf.scale || 1);
      const lx = ((e.clientX - r.left) / r.width) * lwNow;
      const ly = ((e.clientY - r.top) / r.height) * lhNow;
      const ar = a.getBoundingClientRect();
      const px = e.clientX - ar.left, py = e.clientY - ar.top;
      const z = wheelZoom(zoomRef.current, e.deltaY);
      setZoom(z);
      requestAnimationFrame(() => {
        const cr = c.getBoundingClientRect();
        const canvasLeft = cr.left - ar.left + a.scrollLeft, canvasTop = cr.top - ar.top + a.scrollTop;
        const s = anchorScroll(canvasLeft, canvasTop, lx, ly, z, px, py);
        a.scrollLeft = s.left;
        a.scrollTop = s.top;
      });
    };
    a.addEventListener('wheel', onWheel, { passive: false });
    return () => a.removeEventListener('wheel', onWheel);
  }, [ready, canvas]);

  // ----- pointer on the canvas -----
  const pos = (e: React.MouseEvent) => {
    const r = canvas.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / zoomRef.current, y: (e.clientY - r.top) / zoomRef.current };
  };
  const onDown = (e: React.MouseEvent) => {
    setPopover(null);
    const p = pos(e);
    lastPointer.current = p;
    dispatch({ type: 'down', ...p, shift: e.shiftKey, button: e.button });
  };
  const onMove = (e: React.MouseEvent) => {
    const p = pos(e);
    lastPointer.current = p;
    dispatch({ type: 'move', ...p, shift: e.shiftKey });
  };
  const onUp = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    const p = pos(e);
    dispatch({ type: 'up', ...p, shift: e.shiftKey });
  };
  const onLeave = (e: React.MouseEvent) => {
    if (!st.current.drag) return;
    const p = pos(e);
    dispatch({ type: 'up', ...p, shift: e.shiftKey });
  };

  const closeSheet = useCallback(() => setSheet(false), []);

  if (!ready || !info) {
    return (
      <div className="editor-root editor-loading">
        <span>{t('editor.loading')}</span>
      </div>
    );
  }

  const s = st.current;
  const look = textEntryLook(s);
  const lines = s.text ? textLines(s.text.text) : [];

  return (
    <div className="editor-root">
      <div className="editor-toolbar">
        <ToolButtons s={s} look={EDITOR_BAR} dispatch={dispatch} />
        <span className="toolbar-sep" />
        <StyleOptions
          s={s}
          look={EDITOR_BAR}
          dispatch={dispatch}
          popover={popover}
          setPopover={setPopover}
          placePopover={(r) => ({ top: r.bottom + 6, left: r.left })}
        />
        <span className="toolbar-spacer" />
        <button type="button" className="help-btn" title={t('editor.helpTip')} onClick={() => setSheet((v) => !v)}>?</button>
      </div>

      <div className="editor-canvas-area" ref={area}>
        <div className="editor-canvas-wrap" style={{ width: lw * zoom, height: lh * zoom }}>
          <canvas
            ref={canvas}
            className="editor-canvas"
            width={info.width}
            height={info.height}
            style={{ width: lw * zoom, height: lh * zoom, cursor: s.cursor }}
            onMouseDown={onDown}
            onMouseMove={onMove}
            onMouseUp={onUp}
            onMouseLeave={onLeave}
            onDoubleClick={(e) => dispatch({ type: 'dblclick', ...pos(e) })}
          />
          {s.text && look && (
            <textarea
              ref={textBox}
              className="editor-text-input"
              rows={Math.max(1, lines.length)}
              wrap="off"
              value={s.text.text}
              style={{
                left: (s.text.x - 1.5) * zoom,
                top: (s.text.y - 1.5 - look.size / 2) * zoom,
                fontSize: look.size * zoom,
                fontFamily: `'${look.font}', sans-serif`,
                fontWeight: s.style.sw > 3 ? 'bold' : 'normal',
                caretColor: look.color,
                width: Math.max(...lines.map((l) => measurer.width(l, look.size * zoom, look.font))) + 4 + 8,
              }}
              {...textBoxEvents(dispatch)}
            />
          )}
        </div>
      </div>

      <div className="editor-actions">
        <button type="button" className="action-btn action-btn-primary" title={t('editor.saveTip')} onClick={() => actions.current.save()}>{t('editor.save')}</button>
        <button type="button" className="action-btn action-btn-secondary" title={t('editor.copyTip')} onClick={() => actions.current.copy()}>{t('editor.copy')}</button>
        <button type="button" className="action-btn action-btn-secondary" title={withKey(t('editor.ocrTip'), s.keys.ocrKey)} onClick={() => actions.current.ocr()}>{t('editor.ocr')}</button>
        <button type="button" className="action-btn action-btn-danger" title={t('editor.closeTipUnsaved')} onClick={() => actions.current.cancel()}>{t('editor.cancelBtn')}</button>
        <div className="zoom-group">
          <button type="button" className="zoom-btn" disabled={zoom <= ZOOM_MIN + 0.001} title={t('editor.zoomOutTip')} onClick={() => applyZoom('out')}>−</button>
          <button type="button" className="zoom-pct" title={t('editor.zoomResetTip')} onClick={() => applyZoom('100')}>{zoomPercent(zoom)}</button>
          <button type="button" className="zoom-btn" disabled={zoom >= ZOOM_MAX - 0.001} title={t('editor.zoomInTip')} onClick={() => applyZoom('in')}>+</button>
          <button type="button" className="zoom-fit" title={t('editor.zoomFitTip')} onClick={() => applyZoom('fit')}>{t('editor.fit')}</button>
        </div>
        <div className="icon-group">
          <HistoryButtons s={s} look={EDITOR_BAR} dispatch={dispatch} />
          <span className="toolbar-sep" />
          <button type="button" className="icon-btn recapture-btn" title={t('editor.recaptureTip')} onClick={() => void recapture()}>
            <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
              <path d="M13 8 A5 5 0 1 1 11.5 4.5" />
              <path d="M12 1.5 V5 H8.5" />
            </svg>
          </button>
        </div>
      </div>

      {popover && <ColourPopover at={popover} s={s} dispatch={dispatch} onClose={() => setPopover(null)} />}
      {sheet && <CheatSheet toolKeys={s.keys.toolKeys} onClose={closeSheet} />}
      {error && (
        <div key={error.n} className="editor-error-toast" role="alert" onClick={() => setError(null)}>
          {error.text}
        </div>
      )}
    </div>
  );
}
