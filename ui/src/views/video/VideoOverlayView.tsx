// The recording frame (mode "video_overlay"): the frame the native side laid out, its move
// strips and handles, the ratio bar and the recording panel. The window stays loaded between
// recordings; the native side shows only the parts drawn here and tells every position.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { devicePixelRatioOf, type RatioPreset } from '../overlay/ratio';
import { RatioBar } from '../overlay/RatioBar';
import { errorText, translateBackendError } from '../../shell/errors';
import { currentWindow } from '../../shell/framework';
import { invokeRaw, subscribe } from '../../shell/host';
import type { Settings } from '../../shell/types';
import {
  devicePixels,
  diskLow,
  dragRect,
  DRAG_SEND_MS,
  handleBox,
  handleCursor,
  HANDLES,
  layoutPreset,
  LIMIT_MS,
  ratioPick,
  readAudio,
  readFormat,
  readQuality,
  stripBoxes,
  TICK_MS,
  type DragKind,
  type Format,
  type FrameRect,
  type Quality,
  type VideoLayout,
} from './frameModel';
import { VideoPanel } from './VideoPanel';
import './video.css';

declare global {
  interface Window {
    __voverlayWake?: () => void;
    __vrovPing?: () => void;
  }
}

const store = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the choice lasts for this page only
  }
};
const stored = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const quiet = (p: Promise<unknown>) => p.catch(() => {});

interface Drag {
  kind: DragKind;
  start: FrameRect;
  sx: number;
  sy: number;
  newest: FrameRect | null;
  lastSent: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export function VideoOverlayView({ panelOnly = false }: { panelOnly?: boolean } = {}) {
  const tag = panelOnly ? '[vpanel]' : '[voverlay]';
  const [panelSize, setPanelSize] = useState<FrameRect | null>(null);
  const { i18n } = useTranslation();
  const [layout, setLayout] = useState<VideoLayout | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [format, setFormat] = useState<Format>(() => readFormat(stored('vpanel.format')));
  const [audio, setAudio] = useState<boolean>(() => readAudio(stored('vpanel.audio')));
  const [quality, setQuality] = useState<Quality>(() => readQuality(stored('vpanel.quality')));
  const [recording, setRecording] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const startTime = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const drag = useRef<Drag | null>(null);

  useEffect(() => store('vpanel.format', format), [format]);
  useEffect(() => store('vpanel.audio', String(audio)), [audio]);
  useEffect(() => store('vpanel.quality', quality), [quality]);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  // The values the key and timer handlers act on, as of the latest render.
  const live = useRef({ recording, waiting, format, audio, quality });
  live.current = { recording, waiting, format, audio, quality };

  const start = useCallback(() => {
    const { format: f, audio: a, quality: q } = live.current;
    invokeRaw('start_recording', { format: f, audio: a, quality: f === 'gif' ? q : null }).catch((e) => {
      console.warn(`${tag} start_recording failed`, e);
      const low = diskLow(errorText(e));
      setError(
        low
          ? String(i18n.t('videoPanel.diskLow', low))
          : translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) }),
      );
    });
  }, [i18n, tag]);

  const stopOrDismiss = useCallback(() => {
    stopTimer();
    if (live.current.recording) {
      invokeRaw('stop_recording').catch((e) => console.warn(`${tag} stop_recording failed`, e));
    } else {
      void quiet(invokeRaw('stop_video_overlay'));
    }
  }, [stopTimer, tag]);

  // Hooks, the at-load calls and the events.
  useEffect(() => {
    // A monitor or window recording started from a shortcut or the tray asks for MP4; the
    // frame page stays loaded, so each showing of the frame asks again.
    const takePendingFormat = () =>
      invokeRaw<unknown>('take_pending_video_format').then((f) => {
        if (f === 'mp4' || f === 'gif') setFormat(f);
      }, () => {});
    // Whether the previous recording is still being finished.
    const askStatus = () =>
      invokeRaw<unknown>('get_recording_status').then((s) => setWaiting(s === 'finalizing'), () => {});
    window.__voverlayWake = () => {
      // Each showing starts clean: what went wrong in an earlier one is over.
      setError(null);
      setLayout((l) => (l ? { ...l } : l));
      void takePendingFormat();
      void askStatus();
    };
    window.__vrovPing = () => void quiet(invokeRaw('vrov_alive'));
    void quiet(invokeRaw('vrov_alive'));
    void quiet(invokeRaw('request_overlay_layout'));
    invokeRaw<Settings>('get_settings').then(setSettings, () => {});
    void takePendingFormat();
    void askStatus();
    const offs = [
      subscribe<VideoLayout>('video-layout', (l) => setLayout(l)),
      subscribe<Settings>('settings-changed', (s) => setSettings(s)),
      subscribe<boolean>('video-recording-state', (on) => {
        if (on) {
          setRecording(true);
          startTime.current = Date.now();
          setElapsed(0);
          return;
        }
        setRecording(false);
        startTime.current = null;
        stopTimer();
        setElapsed(0);
        void quiet(invokeRaw('stop_video_overlay'));
      }),
      subscribe<{ stage?: string; error?: string }>('recording-failed', (p) => {
        const stage = String(p?.stage ?? ''), err = String(p?.error ?? '');
        setError(stage === 'init' ? err : String(i18n.t('videoPanel.encodeFail', { stage, error: err })));
        setRecording(false);
        stopTimer();
        startTime.current = null;
        setElapsed(0);
      }),
      subscribe('recording-saved', () => setWaiting(false)),
    ];
    return () => {
      offs.forEach((off) => off());
      delete window.__voverlayWake;
      delete window.__vrovPing;
      stopTimer();
    };
  }, [i18n, stopTimer]);

  // While a recording leaves the panel no room, nothing of it is drawn: no timer, no
  // animation (the native side keeps the time limit).
  const panelShown = layout?.panel_shown !== false;
  // The elapsed timer, while recording and the panel shows.
  useEffect(() => {
    if (!recording || !panelShown) return;
    stopTimer();
    timer.current = setInterval(() => {
      if (startTime.current === null) return;
      const e = Date.now() - startTime.current;
      setElapsed(e);
      if (e >= LIMIT_MS[live.current.format]) {
        stopTimer();
        stopOrDismiss();
      }
    }, TICK_MS);
    return stopTimer;
  }, [recording, panelShown, format, stopTimer, stopOrDismiss]);

  // Esc and Space.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        stopOrDismiss();
      } else if (e.code === 'Space') {
        e.preventDefault();
        if (e.repeat) return;
        if (live.current.recording) stopOrDismiss();
        else if (!live.current.waiting) start();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [start, stopOrDismiss]);

  // The frame takes the keyboard only when the user presses on its panel (then Esc and Space
  // reach it); a recording's start gives it back to the program that had it.
  const takeKeyboard = useCallback(() => void quiet(currentWindow.setFocus()), []);

  const space = useCallback(
    (l: VideoLayout) => ({ originX: l.origin_x, originY: l.origin_y, winW: window.innerWidth, winH: window.innerHeight, dpr: devicePixelRatioOf(window) }),
    [],
  );
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  // Drags: moves and the mouse-up are followed on the whole window.
  useEffect(() => {
    const send = (d: Drag) => {
      if (!d.newest) return;
      d.lastSent = Date.now();
      void quiet(invokeRaw('video_overlay_update_rect', { rect: d.newest }));
    };
    const onMove = (e: MouseEvent) => {
      const d = drag.current, l = layoutRef.current;
      if (!d || !l) return;
      d.newest = dragRect(d.start, d.kind, e.screenX - d.sx, e.screenY - d.sy, layoutPreset(l.ratio), space(l));
      if (Date.now() - d.lastSent >= DRAG_SEND_MS) send(d);
      else if (d.timer === null)
        d.timer = setTimeout(() => {
          d.timer = null;
          send(d);
        }, DRAG_SEND_MS - (Date.now() - d.lastSent));
    };
    const onUp = () => {
      const d = drag.current;
      if (!d) return;
      drag.current = null;
      if (d.timer !== null) clearTimeout(d.timer);
      if (d.newest) send(d);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [space]);

  const beginDrag = (kind: DragKind) => (e: React.MouseEvent) => {
    if (e.button !== 0 || !layout || layout.recording) return;
    e.preventDefault();
    const sx = e.screenX, sy = e.screenY;
    invokeRaw<FrameRect | null>('get_video_overlay_rect').then((r) => {
      if (r) drag.current = { kind, start: r, sx, sy, newest: null, lastSent: 0, timer: null };
    }, () => {});
  };

  const pickRatio = async (p: RatioPreset | null) => {
    const l = layoutRef.current;
    if (!l || l.recording || !l.adjustable) return;
    await quiet(invokeRaw('video_overlay_set_ratio', { ratio: p ? { rw: p.rw, rh: p.rh } : null }));
    if (!p) return;
    void quiet(invokeRaw('video_overlay_update_rect', { rect: ratioPick(l.rect, p, space(l)) }));
  };

  // The panel alone in a window of its own (mode "video_panel"), 16 pixels in from each side.
  useEffect(() => {
    if (!panelOnly) return;
    const ask = () =>
      invokeRaw<FrameRect | null>('get_video_overlay_rect').then((r) => setPanelSize(r ?? null), () => {});
    void ask();
    const every = setInterval(() => void ask(), 800);
    const offs = [
      subscribe<string>('vrov-forward-key', (k) => {
        if (k === 'Escape') stopOrDismiss();
        else if (k === 'Space') {
          if (live.current.recording) stopOrDismiss();
          else if (!live.current.waiting) start();
        }
      }),
      subscribe('video-overlay-reset-waiting', () => {
        setRecording(false);
        startTime.current = null;
        stopTimer();
        setElapsed(0);
        setError(null);
      }),
    ];
    return () => {
      clearInterval(every);
      offs.forEach((off) => off());
    };
  }, [panelOnly, start, stopOrDismiss, stopTimer]);

  // What the panel shows and does, the same alone and inside the frame.
  const panel = {
    format,
    audio,
    quality,
    settings,
    recording,
    elapsed,
    error: recording ? null : error,
    waitingPrevious: waiting,
    onFormat: setFormat,
    onAudio: setAudio,
    onQuality: setQuality,
    onStart: start,
    onStop: stopOrDismiss,
    onClose: () => void quiet(invokeRaw('stop_video_overlay')),
    onClearError: () => setError(null),
  };
  if (panelOnly)
    return (
      <div className="vo-root vo-panel-only">
        <VideoPanel
          style={{ left: 16, top: 16 }}
          sizeLabel={{ preset: null, size: panelSize ? devicePixels(panelSize, devicePixelRatioOf(window)) : '' }}
          {...panel}
        />
      </div>
    );
  if (!layout) return null;
  const X = layout.rect.x - layout.origin_x, Y = layout.rect.y - layout.origin_y, W = layout.rect.w, H = layout.rect.h;
  const preset = layoutPreset(layout.ratio);
  const box = (r: FrameRect): React.CSSProperties => ({ left: r.x, top: r.y, width: r.w, height: r.h });
  const strips = stripBoxes(X, Y, W, H);
  const lineKind = layout.recording ? ' is-solid' : '';
  return (
    <div className="vo-root">
      <div className={`vo-line vo-line-h${lineKind}`} style={box({ x: X - 2, y: Y - 2, w: W + 4, h: 2 })} />
      <div className={`vo-line vo-line-h${lineKind}`} style={box({ x: X - 2, y: Y + H, w: W + 4, h: 2 })} />
      <div className={`vo-line vo-line-v${lineKind}`} style={box({ x: X - 2, y: Y, w: 2, h: H })} />
      <div className={`vo-line vo-line-v${lineKind}`} style={box({ x: X + W, y: Y, w: 2, h: H })} />
      {!layout.recording &&
        (Object.keys(strips) as (keyof typeof strips)[]).map((k) => (
          <div key={k} className="vo-strip" data-strip={k} style={box(strips[k])} onMouseDown={beginDrag('move')} />
        ))}
      {!layout.recording &&
        layout.adjustable &&
        HANDLES.map((h) => (
          <div key={h} className="vo-handle" data-handle={h} style={{ ...box(handleBox(h, X, Y, W, H)), cursor: handleCursor(h) }} onMouseDown={beginDrag(h)} />
        ))}
      {layout.ratiobar_x !== null && layout.ratiobar_y !== null && (
        <RatioBar
          className="vo-ratiobar"
          style={{ left: layout.ratiobar_x - layout.origin_x, top: layout.ratiobar_y - layout.origin_y }}
          value={preset}
          onPick={(p) => void pickRatio(p)}
        />
      )}
      {panelShown && (
        <VideoPanel
          style={{ left: layout.panel_x - layout.origin_x, top: layout.panel_y - layout.origin_y }}
          sizeLabel={{ preset: preset?.id ?? null, size: devicePixels(layout.rect, devicePixelRatioOf(window)) }}
          onPointerDown={takeKeyboard}
          {...panel}
        />
      )}
    </div>
  );
}

export function VideoPanelView() {
  return <VideoOverlayView panelOnly />;
}
