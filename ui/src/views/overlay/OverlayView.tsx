// The capture overlay page: frozen snapshot, element snapping, region drag,
// ratio lock, and the hand-off to confirmation, the in-place bar or recording.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Rect } from '../../annotation/model';
import { command, notify } from '../../shell/commands';
import { convertFileSrc } from '../../shell/host';
import { monitors as fwMonitors } from '../../shell/framework';
import { translateBackendError } from '../../shell/errors';
import { textFieldKey } from '../../shell/keys';
import { InplaceBar } from './InplaceBar';
import { RatioBar } from './RatioBar';
import {
  applyElements, barPointFor, dragRect, masksAround, monitorAt, monitorRects, releaseRegion, shownElement, sizeLabelPos,
  SnapThrottle, SNAP_INTERVAL_MS, tabLevel, wheelLevel, type MonitorInfo,
} from './overlayLogic';
import { releaseImage } from './release';
import { devicePixelRatioOf, presetById, setRememberedRatio, sizeText, type RatioPreset } from './ratio';
import './overlay.css';

declare global {
  interface Window {
    __overlayActivate?: (kind?: unknown, second?: unknown, sessionId?: unknown, backdrop?: unknown) => void;
  }
}

interface View {
  active: boolean;
  kind: 'image' | 'video';
  session: number;
  snapshotUrl: string | null;
  // The window shows the snapshot beneath the page: the selection view draws only over it.
  backdrop: boolean;
  loaded: boolean;
  loadedSession: number | null;
  editMode: string;
  snapOn: boolean;
  elements: Rect[];
  level: number;
  anchor: { x: number; y: number } | null;
  dragging: boolean;
  selection: Rect | null;
  accepted: boolean;
  ratio: RatioPreset | null;
  overBar: boolean;
  inplace: Rect | null;
  monitors: Rect[];
  currentMonitor: number;
  barPos: { x: number; y: number } | null;
  error: string | null;
}

const INITIAL: View = {
  active: false, kind: 'image', session: 0, snapshotUrl: null, backdrop: false, loaded: false, loadedSession: null,
  editMode: 'separate_window', snapOn: true, elements: [], level: 0, anchor: null, dragging: false, selection: null,
  accepted: false, ratio: null, overBar: false, inplace: null, monitors: [], currentMonitor: -1, barPos: null, error: null,
};

// The page tells the native side once that it is mounted.
let readySent = false;

const winW = () => window.innerWidth;
const winH = () => window.innerHeight;

export function OverlayView() {
  const { t, i18n } = useTranslation();
  const [v, setV] = useState<View>(INITIAL);
  // The latest state, readable at once by event handlers and answers.
  const vr = useRef(v);
  const update = useCallback((patch: Partial<View> | ((s: View) => Partial<View>)) => {
    const s = vr.current;
    const next = { ...s, ...(typeof patch === 'function' ? patch(s) : patch) };
    vr.current = next;
    setV(next);
  }, []);
  const throttle = useRef(new SnapThrottle());
  // Over the backdrop the window shows the snapshot, dimmed, in place of the page until the
  // page reports a frame that paints the snapshot itself. Snapped elements wait for that picture
  // too: the engine repaints part of a transparent page over what it drew there before (the dim
  // darkened with every highlight), so the page draws over transparency as little as it can.
  const heldElements = useRef<{ session: number; apply: () => void } | null>(null);
  const releaseElements = useCallback((session: number) => {
    const held = heldElements.current;
    heldElements.current = null;
    if (held && held.session === session) held.apply();
  }, []);
  const retry = useRef<number | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);

  // The session's snapshot as decoded for the page; let go when the overlay is put away.
  const preload = useRef<HTMLImageElement | null>(null);
  const dropSnapshot = useCallback(() => {
    if (preload.current) releaseImage(preload.current);
    preload.current = null;
  }, []);

  const deactivate = useCallback(() => {
    dropSnapshot();
    update({ active: false, snapshotUrl: null, backdrop: false, loadedSession: null, selection: null, dragging: false, elements: [], anchor: null });
  }, [update, dropSnapshot]);

  const showError = useCallback((err: unknown) => {
    update({ error: translateBackendError(err, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) }) });
  }, [i18n, update]);

  // ----- activation -----
  const activate = useCallback((kind: unknown, _second: unknown, sessionId: unknown, backdrop: unknown) => {
    notify('overlay_alive');
    const session = typeof sessionId === 'number' && Number.isFinite(sessionId) ? sessionId : 0;
    // Over the backdrop the selection view takes the mouse at once, while the window shows the
    // snapshot in the page's place; the page's own frames start with the decoded picture.
    const beneath = backdrop === true;
    setRememberedRatio(null);
    update({
      active: true, kind: kind === 'video' ? 'video' : 'image', session, backdrop: beneath,
      selection: null, dragging: false, anchor: null, snapshotUrl: null, loaded: beneath, loadedSession: beneath ? session : null, inplace: null,
      elements: [], level: 0, accepted: false, overBar: false, ratio: null, error: null,
    });
    command('get_snapshot_path')
      .then((path) => {
        const url = convertFileSrc(path);
        dropSnapshot();
        const img = new Image();
        preload.current = img;
        img.onload = () => {
          if (vr.current.session !== session) return;
          // Decoded off the page's thread before it is shown: the first frame only paints it.
          const show = () => {
            if (vr.current.session !== session || preload.current !== img) return;
            update({ snapshotUrl: url, loaded: true, loadedSession: session });
            releaseElements(session);
          };
          (typeof img.decode === 'function' ? img.decode() : Promise.resolve()).then(show, show);
        };
        img.onerror = () => notify('debug_event', { msg: `[overlay] snapshot img load FAIL: ${path}` });
        img.src = url;
      })
      .catch((e) => notify('debug_event', { msg: `[overlay] get_snapshot_path FAIL: ${String(e)}` }));
    command('get_settings')
      .then((s) => update({ editMode: s?.edit_mode ?? 'separate_window', snapOn: s?.element_snap ?? true }))
      .catch(() => {});
    notify('set_overlay_aot', { on: true });
  }, [update, dropSnapshot, releaseElements]);

  useEffect(() => {
    window.__overlayActivate = (kind, second, sessionId, backdrop) => activate(kind, second, sessionId, backdrop);
    if (!readySent) {
      readySent = true;
      notify('overlay_ready');
    }
    return () => {
      delete window.__overlayActivate;
    };
  }, [activate]);

  // ----- frame-rendered report -----
  // Told once a frame that paints this session's snapshot itself is on screen: from then on
  // every frame of the page is opaque and whole, and the window may show the page's own frames
  // (before it, the window is cloaked or shows the snapshot beneath in the page's place).
  useEffect(() => {
    if (!v.active || !v.snapshotUrl || !v.loaded || v.loadedSession === null) return;
    const session = v.loadedSession;
    let r2 = 0;
    const r1 = requestAnimationFrame(() => {
      r2 = requestAnimationFrame(() => {
        if (vr.current.session !== session) return;
        notify('overlay_frame_ready', { sessionId: session });
      });
    });
    return () => {
      cancelAnimationFrame(r1);
      cancelAnimationFrame(r2);
    };
  }, [v.active, v.snapshotUrl, v.loaded, v.loadedSession]);

  // ----- monitors -----
  const placeBar = useCallback((x: number, y: number) => {
    const s = vr.current;
    if (s.monitors.length < 2) return;
    const i = monitorAt(s.monitors, x, y);
    if (i < 0 || i === s.currentMonitor) return;
    update({ currentMonitor: i, barPos: barPointFor(s.monitors[i]) });
  }, [update]);

  useEffect(() => {
    if (!v.active) {
      if (vr.current.monitors.length) update({ monitors: [] });
      return;
    }
    let gone = false;
    Promise.all([fwMonitors.available(), fwMonitors.primary().catch(() => null)])
      .then(([all, primary]) => {
        if (gone || !Array.isArray(all) || all.length === 0) return;
        const rects = monitorRects(all as MonitorInfo[], (primary as MonitorInfo | null) ?? null);
        update({ monitors: rects, currentMonitor: -1 });
        const s = vr.current;
        const shown = shownElement(s.elements, s.level, s.ratio, winW(), winH(), devicePixelRatioOf(window));
        let px: number, py: number;
        if (shown) {
          px = shown.x + shown.w / 2;
          py = shown.y + shown.h / 2;
        } else {
          const f = (primary as MonitorInfo | null)?.scaleFactor || (all[0] as MonitorInfo).scaleFactor || 1;
          const ox = Math.min(...all.map((m) => m.position.x)), oy = Math.min(...all.map((m) => m.position.y));
          const p = (primary as MonitorInfo | null) ?? (all[0] as MonitorInfo);
          px = (p.position.x - ox) / f + p.size.width / f / 2;
          py = (p.position.y - oy) / f + p.size.height / f / 2;
        }
        placeBar(px, py);
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, [v.active, update, placeBar]);

  // ----- element snapping -----
  const snapping = v.active && !v.inplace && !v.dragging && !v.accepted && v.snapOn && !v.overBar;
  const snappingRef = useRef(snapping);
  snappingRef.current = snapping;

  const request = useCallback(() => {
    if (!snappingRef.current) return;
    const now = performance.now();
    if (!throttle.current.canStart(now)) return;
    throttle.current.start(now);
    const session = vr.current.session;
    command('elements_under_cursor')
      .then((ans) => {
        if (!ans || ans.pending || vr.current.session !== session) return;
        const apply = () => {
          const s = vr.current;
          if (s.session !== session || !s.active) return;
          const W = winW(), H = winH(), d = devicePixelRatioOf(window);
          const shown = shownElement(s.elements, s.level, s.ratio, W, H, d);
          const next = applyElements(s.elements, s.level, shown, Array.isArray(ans.rects) ? ans.rects : [], s.ratio, W, H, d);
          if (next) update({ elements: next.list, level: next.level });
        };
        if (vr.current.backdrop && !vr.current.snapshotUrl) heldElements.current = { session, apply };
        else apply();
      })
      .catch(() => {})
      .finally(() => throttle.current.finish());
  }, [update]);

  useEffect(() => {
    if (!snapping) return;
    const now = performance.now();
    if (throttle.current.canStart(now)) request();
    else if (!throttle.current.inFlight) {
      retry.current = window.setTimeout(request, Math.max(0, SNAP_INTERVAL_MS - (now - throttle.current.lastStart)));
    }
    return () => {
      if (retry.current !== null) window.clearTimeout(retry.current);
      retry.current = null;
    };
  }, [snapping, request]);

  // ----- pointer -----
  const finishDrag = useCallback((px: number, py: number) => {
    const s = vr.current;
    if (!s.dragging || !s.anchor) return;
    const W = winW(), H = winH(), d = devicePixelRatioOf(window);
    const drag = dragRect(s.anchor.x, s.anchor.y, px, py, s.ratio, W, H, d);
    const element = shownElement(s.elements, s.level, s.ratio, W, H, d);
    const region = releaseRegion({ kind: s.kind, drag, anchor: s.anchor, element, ratio: s.ratio, W, H, monitors: s.monitors, d });
    if (!region) {
      update({ dragging: false, selection: null });
      return;
    }
    update({ dragging: false, accepted: true, selection: region });
    if (s.kind === 'video') {
      command('start_video_overlay', {
        rect: { x: Math.round(region.x), y: Math.round(region.y), w: Math.round(region.w), h: Math.round(region.h) },
        ratio: s.ratio ? { rw: s.ratio.rw, rh: s.ratio.rh } : null,
      }).catch(() => console.error('[overlay] start_video_overlay failed'));
      update({ active: false, snapshotUrl: null, selection: null });
      return;
    }
    if (s.editMode === 'hybrid') {
      notify('set_overlay_aot', { on: false });
      update({ inplace: region });
      return;
    }
    command('confirm_capture', {
      x: Math.round(region.x), y: Math.round(region.y), width: Math.round(region.w), height: Math.round(region.h),
    }).then(
      // The native side has the overlay out of sight before it answers, so the view may go at
      // once; a later timer could end the next activation instead.
      () => deactivate(),
      (e) => {
        console.error('[overlay] confirm_capture failed', e);
        showError(e);
      },
    );
  }, [update, deactivate, showError]);

  useEffect(() => {
    if (!v.active || v.inplace) return;
    const onMove = (e: MouseEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      const s = vr.current;
      placeBar(e.clientX, e.clientY);
      if (s.dragging && s.anchor) {
        update({ selection: dragRect(s.anchor.x, s.anchor.y, e.clientX, e.clientY, s.ratio, winW(), winH(), devicePixelRatioOf(window)) });
      } else request();
    };
    const onUp = (e: MouseEvent) => {
      if (e.button !== 0) return;
      finishDrag(e.clientX, e.clientY);
    };
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (!snappingRef.current) return;
      const s = vr.current;
      const level = wheelLevel(s.level, e.deltaY, s.elements.length);
      if (level !== s.level) update({ level });
    };
    const onKey = (e: KeyboardEvent) => {
      const s = vr.current;
      if (textFieldKey(e) !== 'none') return;
      if (e.key === 'Escape') {
        e.preventDefault();
        deactivate();
        command('cancel_capture').catch(() => console.error('[overlay] cancel_capture failed'));
        return;
      }
      if (e.key === 'Tab') {
        e.preventDefault();
        if (snappingRef.current && s.elements.length) update({ level: tabLevel(s.level, s.elements.length) });
        return;
      }
      if (s.dragging) return;
      const pick: Record<string, RatioPreset | null | undefined> = { '1': null, '2': presetById('16:9'), '3': presetById('1:1'), '4': presetById('9:16') };
      if (e.key in pick && !e.ctrlKey && !e.altKey && !e.metaKey) {
        const r = pick[e.key] ?? null;
        setRememberedRatio(r);
        update({ ratio: r });
      }
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('wheel', onWheel, { passive: false });
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('wheel', onWheel);
      window.removeEventListener('keydown', onKey);
    };
  }, [v.active, v.inplace, update, placeBar, request, finishDrag, deactivate]);

  const onRootDown = (e: React.MouseEvent) => {
    const s = vr.current;
    if (e.button !== 0 || s.inplace || !s.active) return;
    e.preventDefault();
    update({ anchor: { x: e.clientX, y: e.clientY }, selection: null, dragging: true });
  };

  const pickRatio = (r: RatioPreset | null) => {
    setRememberedRatio(r);
    update({ ratio: r });
  };

  // ----- in-place callbacks -----
  const finished = useCallback(() => {
    update({ inplace: null });
    deactivate();
    command('cancel_capture').catch(() => console.error('[overlay] finishEdit'));
  }, [update, deactivate]);
  // After the bar's call to open the editor answered: the overlay is out of sight by then.
  const expanded = useCallback(() => {
    update({ inplace: null });
    deactivate();
  }, [update, deactivate]);

  // ----- render -----
  // At rest the page keeps the selection view's opening frame drawn (its window is off
  // screen): an activation over the backdrop then changes nothing on the page, which has its
  // hands free for the snapshot's picture. A full-window paint is the slowest step from the
  // shortcut to the page's own first frame.
  const idle = !v.active;
  const bg = v.snapshotUrl ? { backgroundImage: `url("${v.snapshotUrl}")` } : undefined;
  if (!idle && v.inplace && v.snapshotUrl) {
    return (
      <div className="overlay-root" style={bg}>
        <InplaceBar region={v.inplace} snapshotUrl={v.snapshotUrl} onFinished={finished} onExpanded={expanded} monitors={v.monitors} />
      </div>
    );
  }
  // Without the backdrop, nothing until the snapshot is decoded: the window is off screen
  // until then, and a full-screen element drawn meanwhile keeps the page busy just when the
  // snapshot's path comes back (the answer waited up to 40 ms behind that paint).
  if (!idle && !v.loaded) return null;

  const s = idle ? INITIAL : v;  // what the selection view shows
  const W = winW(), H = winH(), d = devicePixelRatioOf(window);
  const element = !s.dragging && !s.accepted ? shownElement(s.elements, s.level, s.ratio, W, H, d) : null;
  const showElement = element && element.w >= 2 && element.h >= 2 ? element : null;
  const showSel = s.dragging && s.selection && s.selection.w >= 2 && s.selection.h >= 2 ? s.selection : null;
  const box = showSel ?? showElement;
  const masks = box ? masksAround(box, W, H) : [{ x: 0, y: 0, w: W, h: H }];
  const withRatio = !!(showSel && s.ratio);
  const label = box ? sizeLabelPos(box, withRatio, W, H) : null;
  const barStyle: React.CSSProperties | undefined = s.barPos
    ? { left: s.barPos.x, top: s.barPos.y, bottom: 'auto', transform: 'translate(-50%, -100%)' }
    : undefined;

  return (
    <div className="overlay-root" data-idle={idle ? '' : undefined} style={idle ? undefined : bg}
      onMouseDown={idle ? undefined : onRootDown}>
      {masks.map((m, i) => (
        <div key={i} className="overlay-mask" style={{ left: m.x, top: m.y, width: m.w, height: m.h }} />
      ))}
      {showSel && <div className="overlay-selection" style={{ left: showSel.x, top: showSel.y, width: showSel.w, height: showSel.h }} />}
      {!showSel && showElement && (
        <div className="overlay-element" style={{ left: showElement.x, top: showElement.y, width: showElement.w, height: showElement.h }} />
      )}
      {box && label && (
        <div className="overlay-size-label" style={{ left: label.left, top: label.top }}>
          {withRatio && <span className="overlay-size-ratio">{s.ratio!.id}</span>}
          {sizeText(box.w, box.h, d)}
        </div>
      )}
      <div className="overlay-bottom" style={barStyle}>
        {s.error ? (
          <div className="overlay-hint overlay-hint-error">{s.error}</div>
        ) : (
          !showSel && showElement && <div className="overlay-hint">{t('overlay.elementHint')}</div>
        )}
        <RatioBar value={s.ratio} onPick={pickRatio} onHover={(over) => update({ overBar: over })} />
      </div>
    </div>
  );
}
