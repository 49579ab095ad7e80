// In-place editing over the frozen snapshot: the region, the bar, the
// canvas, and the completion paths (copy, save, expand, text recognition).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { draw, drawFrom, readsPicture, type Ctx2D } from '../../annotation/draw';
import { INPLACE, currentList, textEntryLook, textPreview, visibleList, type EditState, type Effect, type RegionHook } from '../../annotation/editing';
import { drawSelection, INPLACE_LOOK } from '../../annotation/feedback';
import { move, serializeList, textLines, type Annotation, type Rect } from '../../annotation/model';
import { canvasPng, canvasRgba, jsonBytes, loadImageFile } from '../../annotation/native';
import { releaseCanvas, releaseImage } from './release';
import { command } from '../../shell/commands';
import { textBoxEvents } from '../../annotation/ui/host';
import { useAnnotationCanvas } from '../../annotation/ui/useAnnotationCanvas';
import { ColourPopover, HistoryButtons, INPLACE_BAR, StyleOptions, ToolButtons, withKey, type PopoverAt } from '../../annotation/ui/AnnotationBar';
import { translateBackendError } from '../../shell/errors';
import { inBorderBand, insideRegion, moveRegion, popoverPos, regionCursor, regionHandleAt, regionHandles, regionMonitor, resizeRegion, toolbarPos, BAR_GUESS } from './inplaceGeometry';
import { OcrDialog, type OcrState } from './OcrDialog';
import { devicePixelRatioOf, fitFromCorner, rememberedRatio, setRememberedRatio, sizeText, type RatioPreset, RATIO_PRESETS } from './ratio';

export interface InplaceBarProps {
  region: Rect;
  snapshotUrl: string;
  onFinished: () => void;
  onExpanded: () => void;
  /** The monitors in page pixels; the bar stays on the region's one (the window when empty). */
  monitors?: readonly Rect[];
}


export function InplaceBar({ region: initialRegion, snapshotUrl, onFinished, onExpanded, monitors = [] }: InplaceBarProps) {
  const { t, i18n } = useTranslation();
  const [region, setRegionState] = useState<Rect>(initialRegion);
  const regionRef = useRef(region);
  const setRegion = (r: Rect) => {
    regionRef.current = r;
    setRegionState(r);
  };
  const regionAtPress = useRef<Rect | null>(null);
  const [ratio, setRatio] = useState<RatioPreset | null>(rememberedRatio());
  const ratioRef = useRef(ratio);
  ratioRef.current = ratio;
  const busy = useRef(false);
  // The bar is placed from its measured size (it changes with the tool and the selection).
  const barRef = useRef<HTMLDivElement>(null);
  const [barSize, setBarSize] = useState(BAR_GUESS);
  // After every render: any of them may change the bar's contents; it sets the size only when it differs.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = barRef.current;
    if (!el) return;
    const w = el.offsetWidth, h = el.offsetHeight;
    if (w > 0 && h > 0 && (w !== barSize.w || h !== barSize.h)) setBarSize({ w, h });
  });
  const [ocr, setOcr] = useState<OcrState | null>(null);
  const [popover, setPopover] = useState<PopoverAt | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<number | null>(null);
  const snap = useRef<HTMLImageElement | null>(null);
  const [size, setSize] = useState({ w: Math.round(window.innerWidth), h: Math.round(window.innerHeight) });

  // An error without a text still says what failed.
  const showError = useCallback((err: unknown, fallbackKey: 'editor.saveFailed' | 'editor.copyFailed') => {
    const text = translateBackendError(err, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) });
    setToast(text || t(fallbackKey));
    if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => setToast(null), 4000);
  }, [i18n, t]);

  // ----- the editing core and the canvas -----
  const regionHook: RegionHook = useMemo(() => ({
    inside: (x, y) => insideRegion(regionRef.current, x, y),
    press: (x, y) => {
      const r = regionRef.current;
      const h = regionHandleAt(r, x, y);
      if (h) return h;
      if (inBorderBand(r, x, y)) return 'move';
      if (!insideRegion(r, x, y)) return 'outside';
      return null;
    },
    cursor: (x, y) => {
      const r = regionRef.current;
      const h = regionHandleAt(r, x, y);
      if (h) return regionCursor(h);
      if (inBorderBand(r, x, y)) return 'move';
      return null;
    },
  }), []);

  const actions = useRef<Record<'save' | 'copy' | 'expand' | 'ocr' | 'cancel', () => void>>({
    save: () => {}, copy: () => {}, expand: () => {}, ocr: () => {}, cancel: () => {},
  });

  const paint = (ctx: Ctx2D, c: HTMLCanvasElement, s: EditState) => {
    const r = regionRef.current;
    const W = c.width, H = c.height;
    try {
      ctx.clearRect(0, 0, W, H);
      ctx.fillStyle = 'rgba(0,0,0,0.4)';
      ctx.fillRect(0, 0, W, Math.max(0, r.y));
      ctx.fillRect(0, r.y + r.h, W, Math.max(0, H - r.y - r.h));
      ctx.fillRect(0, r.y, Math.max(0, r.x), r.h);
      ctx.fillRect(r.x + r.w, r.y, Math.max(0, W - r.x - r.w), r.h);
      // The snapshot under the page, at its own resolution (blur previews paint from it).
      const img = snap.current;
      const map = img ? { q: img.naturalWidth / window.innerWidth, ox: 0, oy: 0, k: 1 } : null;
      const paintOne = (a: Annotation) => drawFrom(ctx, a, img, map);
      const list = visibleList(s);
      list.forEach(paintOne);
      if (s.pending) paintOne(s.pending);
      drawSelection(ctx, list, s.selection, INPLACE_LOOK, measurer);
      const preview = textPreview(s);
      if (preview) draw(ctx, preview);
      ctx.save();
      ctx.strokeStyle = '#0078d4';
      ctx.lineWidth = 2;
      ctx.strokeRect(r.x, r.y, r.w, r.h);
      ctx.fillStyle = '#fff';
      ctx.lineWidth = 1.5;
      for (const h of regionHandles(r)) {
        ctx.beginPath();
        ctx.arc(h.x, h.y, 5, 0, Math.PI * 2);
        ctx.fill();
        ctx.stroke();
      }
      ctx.restore();
    } catch (e) {
      console.error('[inplace] render error', e);
    }
  };

  const onEffect = (e: Effect) => {
    switch (e.type) {
      case 'regionDrag': {
        const start = regionAtPress.current;
        if (!start) break;
        const W = window.innerWidth, H = window.innerHeight;
        setRegion(
          e.handle === 'move'
            ? moveRegion(start, e.dx, e.dy, W, H)
            : resizeRegion(start, e.handle, e.dx, e.dy, ratioRef.current, W, H, devicePixelRatioOf(window)),
        );
        break;
      }
      case 'regionDragEnd':
        regionAtPress.current = null;
        break;
      case 'save':
      case 'copy':
      case 'expand':
      case 'ocr':
      case 'cancel':
        actions.current[e.type]();
        break;
      case 'zoom':
        break;
    }
  };

  const { st, measurer, canvas, textBox, dispatch, schedule } = useAnnotationCanvas({
    host: INPLACE,
    paint,
    onEffect,
    // A region drag starts from the region as it was at the press.
    reduced: (before, after) => {
      if (after.drag?.kind === 'region' && before.drag?.kind !== 'region') regionAtPress.current = regionRef.current;
    },
    region: regionHook,
    // The text recognition dialog has the keys while it is open.
    keysHeld: () => ocrOpen.current,
    settingsFailed: () => console.warn('[inplace] get_settings shortcuts'),
  });

  // ----- snapshot for blur previews -----
  useEffect(() => {
    const img = new Image();
    img.onload = () => {
      snap.current = img;
      schedule();
    };
    img.onerror = () => console.error('[inplace] snapshot load failed (blur preview)');
    img.src = snapshotUrl;
    return () => {
      img.onload = null;
      img.onerror = null;
      if (snap.current === img) snap.current = null;
      releaseImage(img);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [snapshotUrl]);

  // The screen-sized canvas gives its pixels back when the bar goes, not at the next
  // garbage collection.
  useEffect(() => {
    const c = canvas.current;
    return () => {
      if (c) releaseCanvas(c);
    };
  }, [canvas]);

  useEffect(() => {
    const onResize = () => setSize({ w: Math.round(window.innerWidth), h: Math.round(window.innerHeight) });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // ----- completion paths -----
  const commitOpenText = () => {
    if (st.current.text) dispatch({ type: 'textCommit' });
  };

  const regionArgs = () => {
    const r = regionRef.current;
    return { x: r.x, y: r.y, w: r.w, h: r.h };
  };

  /** The region cut from the snapshot at full resolution with every annotation drawn in. */
  const finalImage = async (): Promise<HTMLCanvasElement> => {
    commitOpenText();
    const r = regionRef.current;
    const path = await command('crop_snapshot_region', regionArgs());
    const img = await loadImageFile(path);
    const q = img.naturalWidth / Math.max(1, r.w);
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(img, 0, 0);
    ctx.save();
    ctx.scale(q, q);
    ctx.translate(-r.x, -r.y);
    const map = { q, ox: r.x, oy: r.y, k: q };
    for (const a of currentList(st.current)) drawFrom(ctx, a, img, map);
    ctx.restore();
    return c;
  };

  const guarded = (name: string, fn: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    fn()
      .catch((e) => {
        console.error(`[inplace] ${name} failed`, e);
        showError(e, name === 'save' ? 'editor.saveFailed' : 'editor.copyFailed');
      })
      .finally(() => {
        busy.current = false;
      });
  };

  actions.current.copy = () =>
    guarded('copy', async () => {
      commitOpenText();
      const list = currentList(st.current);
      const r = regionArgs();
      if (list.length === 0) {
        await command('copy_snapshot_region', r);
      } else if (list.some(readsPicture)) {
        const c = await finalImage();
        await command('complete_capture_rgba', canvasRgba(c), { headers: { 'x-width': String(c.width), 'x-height': String(c.height) } });
      } else {
        const dims = await command('snapshot_region_dims', r);
        const [w, h, scale] = dims;
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const ctx = c.getContext('2d')!;
        ctx.scale(scale, scale);
        ctx.translate(-r.x, -r.y);
        for (const a of currentList(st.current)) draw(ctx, a);
        await command('complete_capture_composite', canvasRgba(c), {
          headers: { 'x-x': String(r.x), 'x-y': String(r.y), 'x-w': String(r.w), 'x-h': String(r.h) },
        });
      }
      onFinished();
    });

  actions.current.save = () =>
    guarded('save', async () => {
      const c = await finalImage();
      const png = await canvasPng(c, 'toBlob null');
      const path = await command('save_with_dialog', { pngBytes: jsonBytes(png) });
      if (path) onFinished();
    });

  actions.current.expand = () =>
    guarded('expand', async () => {
      commitOpenText();
      const r = regionArgs();
      const anns = currentList(st.current).map((a) => move(a, -r.x, -r.y));
      await command('open_editor_from_inplace', { ...r, anns: serializeList(anns) });
      onExpanded();
    });

  actions.current.ocr = () => {
    if (busy.current) return;
    commitOpenText();
    setOcr({ status: 'busy' });
    command('ocr_snapshot_region', regionArgs())
      .then((text) => setOcr({ status: 'done', text: typeof text === 'string' ? text : '' }))
      .catch((e) => setOcr({ status: 'error', message: translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) }) }));
  };

  actions.current.cancel = () => onFinished();

  const ocrCopy = (text: string) => {
    command('copy_text_to_clipboard', { text })
      .then(() => {
        setOcr(null);
        onFinished();
      })
      .catch((e) => console.error('[ocr] copy failed', e));
  };

  // ----- pointer -----
  useEffect(() => {
    const onMove = (e: MouseEvent) => dispatch({ type: 'move', x: e.clientX, y: e.clientY, shift: e.shiftKey });
    const onUp = (e: MouseEvent) => {
      if (e.button === 0) dispatch({ type: 'up', x: e.clientX, y: e.clientY, shift: e.shiftKey });
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const ocrOpen = useRef(false);
  ocrOpen.current = ocr !== null;

  const onCanvasDown = (e: React.MouseEvent) => {
    e.preventDefault();
    setPopover(null);
    dispatch({ type: 'down', x: e.clientX, y: e.clientY, shift: e.shiftKey, button: e.button });
  };

  // ----- bar actions -----
  const pickRatio = (r: RatioPreset | null) => {
    setRatio(r);
    setRememberedRatio(r);
    if (r) setRegion(fitFromCorner(regionRef.current, r, window.innerWidth, window.innerHeight, 20, devicePixelRatioOf(window)));
  };

  const s = st.current;
  const tb = toolbarPos(region, barSize, regionMonitor(region, monitors, size.w, size.h));
  const d = devicePixelRatioOf(window);
  const look = textEntryLook(s);

  return (
    <>
      <canvas
        ref={canvas}
        className="inplace-canvas"
        width={size.w}
        height={size.h}
        style={{ cursor: s.cursor, width: size.w, height: size.h }}
        onMouseDown={onCanvasDown}
        onDoubleClick={(e) => dispatch({ type: 'dblclick', x: e.clientX, y: e.clientY })}
      />
      {s.text && look && (
        <textarea
          ref={textBox}
          className="inplace-textarea"
          rows={1}
          wrap="off"
          value={s.text.text}
          style={{
            left: s.text.x,
            top: s.text.y - look.size / 2 - 1,
            fontSize: look.size,
            fontFamily: `'${look.font}', sans-serif`,
            fontWeight: s.style.sw > 3 ? 'bold' : 'normal',
            caretColor: look.color,
            width: Math.max(...textLines(s.text.text).map((l) => measurer.width(l, look.size, look.font))) + 2 + 4 + 2,
            height: look.size * textLines(s.text.text).length + 2,
          }}
          {...textBoxEvents(dispatch)}
        />
      )}
      <div ref={barRef} className="inplace-toolbar" style={{ left: tb.left, top: tb.top, maxWidth: tb.maxWidth }} onMouseDown={(e) => e.stopPropagation()}>
        <div className="inplace-bar inplace-bar-main">
          <ToolButtons s={s} look={INPLACE_BAR} dispatch={dispatch} />
          <span className="ib-sep" />
          <HistoryButtons s={s} look={INPLACE_BAR} dispatch={dispatch} />
          <span className="ib-sep" />
          {s.selection.length > 0 && (
            <button type="button" className="ib-btn ib-text ib-danger" data-tip={t('editor.inplaceDeleteTip')} onClick={() => dispatch({ type: 'delete' })}>
              {t('editor.delete')}
            </button>
          )}
          <button type="button" className="ib-btn ib-expand" data-tip={withKey(t('editor.expandTip'), s.keys.expandKey)} onClick={() => actions.current.expand()}>
            <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
              <path d="M9 2.5 H13.5 V7" />
              <path d="M13.5 2.5 L8 8" />
              <path d="M11 9.5 V13.5 H2.5 V5 H6.5" />
            </svg>
          </button>
          <button type="button" className="ib-btn ib-text" data-tip={withKey(t('editor.ocrTip'), s.keys.ocrKey)} onClick={() => actions.current.ocr()}>
            {t('editor.ocr')}
          </button>
          <button type="button" className="ib-btn ib-text ib-copy" data-tip={t('editor.inplaceCopyTip')} onClick={() => actions.current.copy()}>
            {t('editor.copy')}
          </button>
          <button type="button" className="ib-btn ib-text ib-save" data-tip={t('editor.inplaceSaveTip')} onClick={() => actions.current.save()}>
            {t('editor.save')}
          </button>
          <button type="button" className="ib-btn ib-cancel" data-tip={t('editor.inplaceCancelTip')} onClick={() => actions.current.cancel()}>✕</button>
        </div>
        <div className="inplace-options-row">
          <div className="inplace-bar inplace-bar-options">
            <StyleOptions
              s={s}
              look={INPLACE_BAR}
              dispatch={dispatch}
              popover={popover}
              setPopover={setPopover}
              placePopover={(r) => popoverPos({ left: r.left, top: r.top, bottom: r.bottom }, window.innerWidth, window.innerHeight)}
            />
          </div>
          <div className="inplace-bar inplace-ratio-bar">
            <button type="button" className={`ib-btn ib-text${ratio ? '' : ' ib-on'}`} data-tip={t('editor.ratioTip')} onClick={() => pickRatio(null)}>
              {t('overlay.ratioFree')}
            </button>
            {RATIO_PRESETS.map((p) => (
              <button
                key={p.id}
                type="button"
                className={`ib-btn ib-text${ratio?.id === p.id ? ' ib-on' : ''}`}
                data-tip={t('editor.ratioTip')}
                onClick={() => pickRatio(ratio?.id === p.id ? null : p)}
              >
                {p.id}
              </button>
            ))}
          </div>
          <div className="inplace-bar inplace-dim-badge">
            {ratio && <span className="overlay-size-ratio">{ratio.id}</span>}
            {sizeText(region.w, region.h, d)}
          </div>
        </div>
      </div>
      {popover && <ColourPopover at={popover} s={s} dispatch={dispatch} onClose={() => setPopover(null)} />}
      {ocr && <OcrDialog state={ocr} region={region} onClose={() => setOcr(null)} onCopy={ocrCopy} />}
      {toast && (
        <div className="inplace-error-toast" role="alert" onClick={() => setToast(null)}>
          {toast}
        </div>
      )}
    </>
  );
}
