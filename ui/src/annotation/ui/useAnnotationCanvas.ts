// The set-up the editor and the in-place bar share around the editing core: its state, the
// canvas redrawn once per animation frame after any change, the text box, the shortcuts from
// the settings, the window's editing keys, and one dispatch that runs an event through the
// core and carries out what it answers. Each page gives only its painting and its own effects.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, type RefObject } from 'react';
import { canvasMeasurer, type Ctx2D } from '../draw';
import { initialState, type Deps, type EditEvent, type EditState, type Effect, type HostProfile, type RegionHook } from '../editing';
import { newId, type TextMeasurer } from '../model';
import { readToolOptions } from '../toolOptions';
import { command } from '../../shell/commands';
import { textFieldKey } from '../../shell/keys';
import { applyEdit, runSharedEffect } from './host';

export interface CanvasHostOptions {
  host: HostProfile;
  /** Paints a frame: the state as it is now on the canvas's 2D context. */
  paint: (ctx: Ctx2D, canvas: HTMLCanvasElement, s: EditState) => void;
  /** Carries out an effect that is the page's own (the shared ones are carried out here). */
  onEffect: (e: Effect) => void;
  /** Sees each change of state as the core makes it. */
  reduced?: (before: EditState, after: EditState) => void;
  /** The in-place bar's region in front of the annotations. */
  region?: RegionHook;
  /** While true the window's keys are not the editor's (a dialog over the page has them). */
  keysHeld?: () => boolean;
  /** The shortcuts could not be read (the defaults stay). */
  settingsFailed?: () => void;
}

export interface AnnotationCanvas {
  st: { current: EditState };
  measurer: TextMeasurer;
  canvas: RefObject<HTMLCanvasElement | null>;
  textBox: RefObject<HTMLTextAreaElement | null>;
  /** Runs an event through the core; true when the core took it. */
  dispatch: (ev: EditEvent) => boolean;
  /** Asks for a redraw in the next animation frame. */
  schedule: () => void;
}

export function useAnnotationCanvas(o: CanvasHostOptions): AnnotationCanvas {
  const measurer = useMemo(() => canvasMeasurer(), []);
  const [, force] = useReducer((x: number) => x + 1, 0);
  const st = useRef<EditState>(initialState(readToolOptions()));
  const canvas = useRef<HTMLCanvasElement>(null);
  const textBox = useRef<HTMLTextAreaElement>(null);
  const frame = useRef(0);
  // The page's callbacks as of its last render: the stable functions below call these.
  const page = useRef(o);
  page.current = o;

  const render = useCallback(() => {
    frame.current = 0;
    const c = canvas.current;
    const ctx = c?.getContext('2d') as Ctx2D | null | undefined;
    if (!c || !ctx) return;
    page.current.paint(ctx, c, st.current);
  }, []);

  const schedule = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(render);
  }, [render]);

  // Every render of the page draws the canvas again.
  useLayoutEffect(() => {
    schedule();
  });

  const region = o.region;
  const deps: Deps = useMemo(() => ({ measurer, newId, toolOptions: () => readToolOptions(), region }), [measurer, region]);

  const dispatch = useCallback(
    (ev: EditEvent): boolean =>
      applyEdit(
        st,
        ev,
        page.current.host,
        deps,
        (e) => {
          if (!runSharedEffect(e, textBox)) page.current.onEffect(e);
        },
        () => {
          force();
          schedule();
        },
        page.current.reduced,
      ),
    [deps, schedule],
  );

  useEffect(() => {
    command('get_settings')
      .then((s) => dispatch({ type: 'settings', shortcuts: s?.shortcuts }))
      .catch(() => page.current.settingsFailed?.());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (page.current.keysHeld?.()) return;
      // A key typed into a text field is the field's (Esc leaves it).
      if (textFieldKey(e) !== 'none') return;
      if (dispatch({ type: 'key', code: e.code, key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, metaKey: e.metaKey })) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { st, measurer, canvas, textBox, dispatch, schedule };
}
