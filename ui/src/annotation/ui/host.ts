// What the editor and the in-place bar do alike around the one editing core (editing.ts): hand
// it an event and carry out what it answers, and the text box an open text annotation is typed in.
import type { ChangeEvent, KeyboardEvent, MutableRefObject, RefObject } from 'react';
import { reduce, type Deps, type EditEvent, type EditState, type Effect, type HostProfile } from '../editing';
import { writeToolOption } from '../toolOptions';

/**
 * Runs one event through the core: keeps its new state, lets `reduced` see the change, carries
 * out its effects and redraws when the state changed. True when the core took the event.
 */
export function applyEdit(
  state: MutableRefObject<EditState>,
  ev: EditEvent,
  host: HostProfile,
  deps: Deps,
  run: (e: Effect) => void,
  redraw: () => void,
  reduced?: (before: EditState, after: EditState) => void,
): boolean {
  const before = state.current;
  const r = reduce(before, ev, host, deps);
  state.current = r.state;
  reduced?.(before, r.state);
  r.effects.forEach(run);
  if (r.state !== before) redraw();
  return r.handled;
}

/** Carries out an effect both hosts carry out alike; false for one the host carries out itself. */
export function runSharedEffect(e: Effect, textBox: RefObject<HTMLTextAreaElement | null>): boolean {
  switch (e.type) {
    case 'storeToolOption':
      writeToolOption(e.tool, e.key, e.value as never);
      return true;
    case 'focusText':
      requestAnimationFrame(() => textBox.current?.focus());
      return true;
    default:
      return false;
  }
}

/** The text box's events: typing changes the text; Esc, Ctrl+Enter and leaving the box commit it. */
export function textBoxEvents(dispatch: (ev: EditEvent) => boolean) {
  return {
    onChange: (e: ChangeEvent<HTMLTextAreaElement>) => dispatch({ type: 'textChange', text: e.target.value }),
    onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => {
      e.stopPropagation();
      if (e.key === 'Escape' || (e.key === 'Enter' && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        dispatch({ type: 'textCommit' });
      }
    },
    onBlur: () => dispatch({ type: 'textCommit' }),
  };
}
