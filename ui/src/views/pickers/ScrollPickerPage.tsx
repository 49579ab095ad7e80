import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { currentWindow, monitors } from '../../shell/framework';
import { convertFileSrc } from '../../shell/host';
import { releaseImage } from '../overlay/release';
import type { RegionRect } from '../../shell/types';
import {
  BLUR_GRACE_MS, DRAG_SHOW, HIT_INTERVAL_MS, monitorRects, placeHint, primaryIndex, releaseAction, spanRect, type HintPlace, type WindowHit,
} from './pickerModel';
import './pickers.css';

/**
 * The scroll picker over the whole virtual screen: the window and scroll area under the mouse
 * are highlighted; a click starts the scrolling capture of the highlight, a drag of an area of
 * its own; Tab switches between the scroll area and the whole window.
 */
export function ScrollPickerPage() {
  const { t } = useTranslation();
  const [hit, setHit] = useState<WindowHit | null>(null);
  const [whole, setWhole] = useState(false);
  const [drag, setDrag] = useState<RegionRect | null>(null);
  const [hint, setHint] = useState<HintPlace | null>(null);
  const [frozen, setFrozen] = useState<string | null>(null);
  const rects = useRef<RegionRect[]>([]);
  const hitRef = useRef<WindowHit | null>(null);
  const inFlight = useRef(false);
  const lastAsk = useRef(-Infinity);
  const press = useRef<{ x: number; y: number; hit: WindowHit | null } | null>(null);
  const dragRef = useRef<RegionRect | null>(null);
  const done = useRef(false);
  const started = useRef(false);

  const close = useCallback(() => {
    if (done.current) return;
    done.current = true;
    currentWindow.close().catch(() => {});
  }, []);

  const ask = useCallback(() => {
    if (inFlight.current || Date.now() - lastAsk.current < HIT_INTERVAL_MS) return;
    inFlight.current = true;
    lastAsk.current = Date.now();
    command('window_under_cursor')
      .then((h) => {
        hitRef.current = h;
        setHit(h);
      })
      .catch(() => {})
      .finally(() => {
        inFlight.current = false;
      });
  }, []);

  // The frozen screen under the page, painted by the page itself once decoded: the engine
  // draws a changed part of a transparent page over what it drew there before, so over the
  // window's backdrop alone each outline stayed painted under the next one.
  useEffect(() => {
    let live = true;
    let img: HTMLImageElement | null = null;
    command('get_snapshot_picture')
      .then((path) => {
        if (!live || typeof path !== 'string' || !path) return;
        const url = convertFileSrc(path);
        const decoded = new Image();
        img = decoded;
        decoded.onload = () => {
          const show = () => {
            if (live) setFrozen(url);
          };
          (typeof decoded.decode === 'function' ? decoded.decode() : Promise.resolve()).then(show, show);
        };
        decoded.src = url;
      })
      .catch(() => {});
    return () => {
      live = false;
      if (img) releaseImage(img);
    };
  }, []);

  useEffect(() => {
    ask();
    Promise.all([monitors.available(), monitors.primary()])
      .then(([all, primary]) => {
        rects.current = monitorRects(all, primary);
        const r = rects.current[primaryIndex(all, primary)];
        if (r) setHint((h) => placeHint(rects.current, { x: r.x + r.w / 2, y: r.y + r.h / 2 }, h));
      })
      .catch(() => {});
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
      else if (e.key === 'Tab') {
        e.preventDefault();
        setWhole((w) => !w);
      }
    };
    const onMenu = (e: MouseEvent) => {
      e.preventDefault();
      close();
    };
    // A system-wide shortcut takes the keyboard for as long as its key is down, and the
    // window sees that as a focus loss: the picker closes only when the focus stays away.
    let blurTimer: ReturnType<typeof setTimeout> | undefined;
    const onBlur = () => {
      clearTimeout(blurTimer);
      blurTimer = setTimeout(() => {
        if (!document.hasFocus()) close();
      }, BLUR_GRACE_MS);
    };
    const onFocus = () => clearTimeout(blurTimer);
    window.addEventListener('keydown', onKey);
    window.addEventListener('contextmenu', onMenu);
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      clearTimeout(blurTimer);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('contextmenu', onMenu);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, [ask, close]);

  const onMouseMove = (e: React.MouseEvent) => {
    const p = { x: e.clientX, y: e.clientY };
    setHint((h) => placeHint(rects.current, p, h));
    const pr = press.current;
    if (pr) {
      const r = spanRect(pr, p);
      if (dragRef.current || r.w > DRAG_SHOW || r.h > DRAG_SHOW) {
        dragRef.current = r;
        setDrag(r);
      }
      return;
    }
    ask();
  };

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    press.current = { x: e.clientX, y: e.clientY, hit: hitRef.current };
  };

  const onMouseUp = (e: React.MouseEvent) => {
    if (e.button !== 0 || !press.current) return;
    const pressHit = press.current.hit;
    const d = dragRef.current;
    press.current = null;
    dragRef.current = null;
    setDrag(null);
    const a = releaseAction(d, pressHit, hitRef.current, whole);
    if (a.kind === 'close') return close();
    if (started.current) return;
    started.current = true;
    // The native side closes this window once it has the call; closing it here before
    // then could lose the call, so the page closes it only after the answer.
    command('start_scroll_capture', { hwnd: a.hwnd, region: a.region, autoTrim: a.autoTrim })
      .catch((err) => console.warn('[scroll] start', err))
      .finally(close);
  };

  const area = hit && !whole && hit.scroll ? hit.scroll : hit;
  const label = hit
    ? hit.scroll && !whole
      ? `${hit.title} — ${t('scrollCapture.areaScroll')}`
      : hit.scroll
        ? `${hit.title} — ${t('scrollCapture.areaWindow')}`
        : hit.title
    : '';
  const box = (r: RegionRect) => ({ left: r.x, top: r.y, width: r.w, height: r.h });

  return (
    <div
      className="scroll-picker"
      data-frozen={frozen ? '' : undefined}
      style={frozen ? { backgroundImage: `linear-gradient(rgba(0, 0, 0, 0.04), rgba(0, 0, 0, 0.04)), url("${frozen}")` } : undefined}
      onMouseMove={onMouseMove}
      onMouseDown={onMouseDown}
      onMouseUp={onMouseUp}
    >
      {hit && area !== hit && <div className="scroll-picker-window" style={box(hit)} />}
      {area && !drag && (
        <>
          <div className="scroll-picker-area" style={box(area)} />
          <div className="scroll-picker-label" style={{ left: area.x, top: area.y - 28 }}>
            {label}
          </div>
        </>
      )}
      {drag && <div className="scroll-picker-drag" style={box(drag)} />}
      <div
        className="scroll-picker-hint"
        style={hint ? { left: hint.x, top: hint.y } : { left: '50%', top: 'calc(100% - 28px)' }}
      >
        {t('scrollCapture.pickerHint')}
      </div>
    </div>
  );
}
