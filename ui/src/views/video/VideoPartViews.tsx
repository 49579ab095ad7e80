// The recording frame's parts as windows of their own (modes "video_edge" and "video_handle"):
// one side of the frame, or one corner handle. This program draws the frame in one window
// (mode "video_overlay") and opens none of these; the views answer as their callers expect.
import { useEffect, useRef, useState } from 'react';
import { emit, invokeRaw, subscribe } from '../../shell/host';
import './video.css';

const quiet = (p: Promise<unknown>) => p.catch(() => {});
const query = () => new URLSearchParams(window.location.search);

// Recording and adjustable as the part views learn them, the drag commands and the keys.
function usePart(kind: string) {
  const [recording, setRecording] = useState(false);
  const [adjustable, setAdjustable] = useState(false);
  const live = useRef({ recording, adjustable });
  live.current = { recording, adjustable };
  useEffect(() => {
    invokeRaw<unknown>('get_recording_status').then((s) => s === 'recording' && setRecording(true), () => {});
    invokeRaw<unknown>('video_overlay_adjustable').then((a) => setAdjustable(a === true), () => {});
    const offs = [
      subscribe<boolean>('video-recording-state', (on) => setRecording(on === true)),
      subscribe<unknown>('video-overlay-reset-waiting', (a) => {
        setRecording(false);
        setAdjustable(a === true);
      }),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        void quiet(emit('vrov-forward-key', 'Escape'));
      } else if (e.code === 'Space') {
        e.preventDefault();
        if (e.repeat) return;
        void quiet(emit('vrov-forward-key', 'Space'));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('keydown', onKey);
    };
  }, []);
  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || !live.current.adjustable || live.current.recording) return;
    void quiet(invokeRaw('video_overlay_begin_drag', { kind }));
    const up = () => {
      window.removeEventListener('mouseup', up);
      void quiet(invokeRaw('video_overlay_end_drag'));
    };
    window.addEventListener('mouseup', up);
  };
  return { recording, onMouseDown };
}

const EDGES = ['top', 'bottom', 'left', 'right'] as const;
const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

export function VideoEdgeView() {
  const raw = query().get('edge');
  const edge = (EDGES as readonly string[]).includes(raw ?? '') ? raw! : 'top';
  const { recording, onMouseDown } = usePart('move');
  const across = edge === 'top' || edge === 'bottom';
  return (
    <div className="vpart-root" data-edge={edge} onMouseDown={onMouseDown}>
      <div className={`vpart-edge ${across ? 'vo-line-h' : 'vo-line-v'} vo-line${recording ? ' is-solid' : ''}`} />
    </div>
  );
}

export function VideoHandleView() {
  const raw = query().get('corner');
  const corner = (CORNERS as readonly string[]).includes(raw ?? '') ? raw! : 'se';
  const { onMouseDown } = usePart(corner);
  const cursor = corner === 'nw' || corner === 'se' ? 'nwse-resize' : 'nesw-resize';
  return (
    <div className="vpart-root" data-corner={corner} onMouseDown={onMouseDown}>
      <div className="vpart-handle" style={{ cursor }} />
    </div>
  );
}
