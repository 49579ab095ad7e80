// The editing core shared by the in-place bar and the editor window: a pure
// reducer (state, event) -> {state, effects}. The views map DOM events to
// core events, draw the working list and run the effects.
import {
  DEFAULT_BLUR, DEFAULT_COLOR, DEFAULT_FONT, DEFAULT_WIDTH,
  handleAt, handleCursor, move, normalize, resize, topHit,
  type Annotation, type BlurLevel, type TextMeasurer, type Tool,
} from './model';
import { defaultKeyConfig, matchKey, singleKeyFromSettings, type KeyConfig } from './keymap';
import { toolKeysFromSettings, type KeyLike } from '../shell/keys';
import { applyToolOptions, type Style, type StyleKey, type ToolOption, type ToolOptionsMap } from './toolOptions';
import { toolModule, toolOf } from './tools';
import { isText, makeText, textSizeFor, type TextAnn } from './tools/text';

export type { StyleKey } from './toolOptions';

export interface HostProfile {
  name: 'inplace' | 'editor';
  handleTol: number;
  /** A move drag starts only after the pointer moved more than this across or down. */
  moveThreshold: number;
  pickStyleOnSelect: boolean;
  undoClearsSelection: boolean;
  duplicateOrder: 'list' | 'selection';
}

export const INPLACE: HostProfile = {
  name: 'inplace', handleTol: 8, moveThreshold: 0, pickStyleOnSelect: false, undoClearsSelection: false, duplicateOrder: 'list',
};
export const EDITOR: HostProfile = {
  name: 'editor', handleTol: 6, moveThreshold: 4, pickStyleOnSelect: true, undoClearsSelection: true, duplicateOrder: 'selection',
};

export interface TextEntry {
  x: number;
  y: number;
  text: string;
  /** The text annotation being re-edited, or null for a new one. */
  editId: string | null;
}

export type Drag =
  | { kind: 'draw'; sx: number; sy: number }
  | { kind: 'move'; sx: number; sy: number; started: boolean }
  | { kind: 'resize'; id: string; handle: string; sx: number; sy: number; orig: Annotation }
  | { kind: 'region'; handle: string; sx: number; sy: number };

export interface EditState {
  tool: Tool;
  style: Style;
  history: Annotation[][];
  index: number;
  selection: string[];
  pending: Annotation | null;
  drag: Drag | null;
  movePreview: { ids: string[]; dx: number; dy: number } | null;
  resizePreview: { id: string; ann: Annotation } | null;
  counter: number;
  text: TextEntry | null;
  keys: KeyConfig;
  cursor: string;
}

export const DEFAULT_STYLE: Style = { color: DEFAULT_COLOR, sw: DEFAULT_WIDTH, fill: false, font: DEFAULT_FONT, blur: DEFAULT_BLUR };

export function initialState(toolOpts: ToolOptionsMap = {}, list: Annotation[] = []): EditState {
  return {
    tool: 'rect',
    style: applyToolOptions(DEFAULT_STYLE, toolOpts.rect),
    history: [list],
    index: 0,
    selection: [],
    pending: null,
    drag: null,
    movePreview: null,
    resizePreview: null,
    counter: 1,
    text: null,
    keys: defaultKeyConfig(),
    cursor: 'crosshair',
  };
}

/** What the in-place bar adds at step 3 of a press and before annotation hover. */
export interface RegionHook {
  inside(x: number, y: number): boolean;
  /** A region handle id (or "move" for the border band), "outside", or null to go on. */
  press(x: number, y: number): string | 'outside' | null;
  cursor(x: number, y: number): string | null;
}

export interface Deps {
  measurer: TextMeasurer;
  newId: () => string;
  toolOptions: () => ToolOptionsMap;
  region?: RegionHook;
}

export type Effect =
  | { type: 'save' }
  | { type: 'copy' }
  | { type: 'cancel' }
  | { type: 'expand' }
  | { type: 'ocr' }
  | { type: 'zoom'; how: 'in' | 'out' | '100' | 'fit' }
  | { type: 'focusText' }
  | { type: 'storeToolOption'; tool: Tool; key: keyof ToolOption; value: ToolOption[keyof ToolOption] }
  | { type: 'regionDrag'; handle: string; dx: number; dy: number }
  | { type: 'regionDragEnd' };

export interface Pointer {
  x: number;
  y: number;
  shift?: boolean;
  button?: number;
}

export type EditEvent =
  | ({ type: 'down' } & Pointer)
  | ({ type: 'move' } & Pointer)
  | ({ type: 'up' } & Pointer)
  | { type: 'dblclick'; x: number; y: number }
  | ({ type: 'key' } & KeyLike)
  | { type: 'style'; key: StyleKey; value: string | number | boolean }
  | { type: 'tool'; tool: Tool }
  | { type: 'textChange'; text: string }
  | { type: 'textCommit' }
  | { type: 'settings'; shortcuts: unknown }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'delete' }
  | { type: 'selectAll' }
  | { type: 'duplicate' }
  | { type: 'resetNumbering' }
  | { type: 'deselect' };

export interface Result {
  state: EditState;
  effects: Effect[];
  /** The key (or event) was taken: the view suppresses its default action. */
  handled: boolean;
}

// ---------- selectors ----------

export const currentList = (s: EditState): Annotation[] => s.history[s.index];
export const canUndo = (s: EditState): boolean => s.index > 0;
export const canRedo = (s: EditState): boolean => s.index < s.history.length - 1;

/** The current list with the move or resize preview applied. */
export function workingList(s: EditState): Annotation[] {
  const list = currentList(s);
  if (s.movePreview) {
    const { ids, dx, dy } = s.movePreview;
    return list.map((a) => (ids.includes(a.id) ? move(a, dx, dy) : a));
  }
  if (s.resizePreview) {
    const { id, ann } = s.resizePreview;
    return list.map((a) => (a.id === id ? ann : a));
  }
  return list;
}

/** The working list without the text being re-edited (its preview takes its place). */
export function visibleList(s: EditState): Annotation[] {
  const list = workingList(s);
  const editId = s.text?.editId;
  return editId ? list.filter((a) => a.id !== editId) : list;
}

export function selectedAnnotations(s: EditState): Annotation[] {
  return workingList(s).filter((a) => s.selection.includes(a.id));
}

/** Size, font and colour of the open entry (the re-edited text's, or the current style's). */
export function textEntryLook(s: EditState): { size: number; font: string; color: string } | null {
  if (!s.text) return null;
  const orig = s.text.editId ? currentList(s).find((a) => a.id === s.text!.editId) : undefined;
  if (orig && isText(orig)) return { size: orig.size, font: orig.font ?? s.style.font, color: orig.color };
  return { size: textSizeFor(s.style.sw), font: s.style.font, color: s.style.color };
}

/** The live preview of the open entry as a text annotation. */
export function textPreview(s: EditState): TextAnn | null {
  const look = textEntryLook(s);
  if (!s.text || !look) return null;
  return makeText('__preview', look.color, s.style.sw, s.text.x, s.text.y, s.text.text, look.size, look.font);
}

// ---------- helpers ----------

const done = (state: EditState, effects: Effect[] = [], handled = true): Result => ({ state, effects, handled });

function commit(s: EditState, list: Annotation[]): EditState {
  const history = s.history.slice(0, s.index + 1);
  history.push(list);
  return { ...s, history, index: s.index + 1 };
}

export function resetHistory(s: EditState, list: Annotation[]): EditState {
  return { ...s, history: [list], index: 0, selection: [], pending: null, drag: null, movePreview: null, resizePreview: null };
}

function pickStyle(s: EditState, a: Annotation): Style {
  return toolOf(a).styleOf(a, { ...s.style, color: a.color, sw: a.sw });
}

function selectOne(s: EditState, a: Annotation, host: HostProfile): EditState {
  const next = { ...s, selection: [a.id] };
  if (host.pickStyleOnSelect) next.style = pickStyle(s, a);
  return next;
}

function openEntry(s: EditState, x: number, y: number): EditState {
  return { ...s, text: { x, y, text: '', editId: null }, selection: [] };
}

/** Commits the open text entry (if any) and closes it. */
export function commitText(s: EditState, deps: Deps): EditState {
  const e = s.text;
  if (!e) return s;
  let next: EditState = { ...s, text: null };
  const list = currentList(s);
  if (e.editId) {
    if (e.text.trim() === '') {
      next = commit(next, list.filter((a) => a.id !== e.editId));
      next.selection = [];
    } else {
      next = commit(next, list.map((a) => (a.id === e.editId && isText(a) ? { ...a, text: e.text } : a)));
      next.selection = [e.editId];
    }
  } else if (e.text.trim() !== '') {
    const st = s.style;
    const a = makeText(deps.newId(), st.color, st.sw, e.x, e.y, e.text, textSizeFor(st.sw), st.font);
    next = commit(next, [...list, a]);
    next.selection = [a.id];
  }
  return next;
}

function hoverCursor(s: EditState, x: number, y: number, host: HostProfile, deps: Deps): string {
  const list = workingList(s);
  if (s.selection.length === 1) {
    const a = list.find((v) => v.id === s.selection[0]);
    const h = a && handleAt(a, x, y, host.handleTol, deps.measurer);
    if (h) return handleCursor(h.id);
  }
  if (deps.region) {
    const c = deps.region.cursor(x, y);
    if (c) return c;
    if (deps.region.inside(x, y) && topHit(list, x, y, deps.measurer)) return 'move';
  } else if (topHit(list, x, y, deps.measurer)) return 'move';
  return toolModule(s.tool).cursor;
}

// ---------- pointer ----------

function pointerDown(s0: EditState, ev: Pointer, host: HostProfile, deps: Deps): Result {
  if ((ev.button ?? 0) !== 0) return done(s0, [], false);
  const { x, y } = ev;
  const shift = !!ev.shift;
  let s = s0;
  const effects: Effect[] = [];

  // 1. An open entry is committed first.
  if (s.text) {
    s = commitText(s, deps);
    if (host.name === 'inplace') {
      if (toolModule(s.tool).begins === 'entry' && (!deps.region || deps.region.inside(x, y))) {
        s = { ...openEntry(s, x, y) };
        effects.push({ type: 'focusText' });
      }
      return done(s, effects);
    }
  }

  const list = currentList(s);
  // 2. A handle of the one selected annotation.
  if (s.selection.length === 1) {
    const a = list.find((v) => v.id === s.selection[0]);
    const h = a && handleAt(a, x, y, host.handleTol, deps.measurer);
    if (a && h) {
      return done({ ...s, drag: { kind: 'resize', id: a.id, handle: h.id, sx: x, sy: y, orig: a }, resizePreview: null }, effects);
    }
  }

  // 3. The in-place region.
  if (deps.region) {
    const r = deps.region.press(x, y);
    if (r === 'outside') return done(s, effects);
    if (r) return done({ ...s, drag: { kind: 'region', handle: r, sx: x, sy: y } }, effects);
  }

  // 4. An annotation under the press.
  const under = topHit(list, x, y, deps.measurer);
  if (under) {
    if (shift) {
      const sel = s.selection.includes(under.id) ? s.selection.filter((i) => i !== under.id) : [...s.selection, under.id];
      return done({ ...s, selection: sel }, effects);
    }
    if (!s.selection.includes(under.id)) s = selectOne(s, under, host);
    return done({ ...s, drag: { kind: 'move', sx: x, sy: y, started: host.moveThreshold <= 0 }, movePreview: null }, effects);
  }

  const tool = toolModule(s.tool);
  // 5. Editor: the text tool opens an entry and clears the selection.
  if (host.name === 'editor' && tool.begins === 'entry') {
    s = openEntry(s, x, y);
    effects.push({ type: 'focusText' });
    return done(s, effects);
  }

  // 6. Shift with the number tool (a stamp) does nothing.
  if (shift && tool.begins === 'stamp') return done(s, effects);

  // 7.
  if (!shift) s = { ...s, selection: [] };

  // 8. By tool.
  if (tool.begins === 'entry') {
    s = { ...s, text: { x, y, text: '', editId: null } };
    effects.push({ type: 'focusText' });
    return done(s, effects);
  }
  const a = tool.create(x, y, s.style, deps.newId, s.counter);
  if (!a) return done(s, effects);
  if (tool.begins === 'stamp') {
    s = commit(s, [...currentList(s), a]);
    return done({ ...s, counter: s.counter + 1 }, effects);
  }
  s = { ...s, pending: a };
  return done({ ...s, drag: { kind: 'draw', sx: x, sy: y } }, effects);
}

function pointerMove(s: EditState, ev: Pointer, host: HostProfile, deps: Deps): Result {
  const { x, y } = ev;
  const d = s.drag;
  if (!d) {
    const cursor = hoverCursor(s, x, y, host, deps);
    return cursor === s.cursor ? done(s, [], false) : done({ ...s, cursor }, [], false);
  }
  switch (d.kind) {
    case 'draw': {
      const p = s.pending;
      if (!p) return done(s);
      return done({ ...s, pending: toolOf(p).drag(p, d.sx, d.sy, x, y, !!ev.shift) });
    }
    case 'move': {
      if (!d.started) {
        if (Math.abs(x - d.sx) > host.moveThreshold || Math.abs(y - d.sy) > host.moveThreshold) {
          return done({ ...s, drag: { ...d, sx: x, sy: y, started: true }, movePreview: { ids: [...s.selection], dx: 0, dy: 0 } });
        }
        return done(s);
      }
      return done({ ...s, movePreview: { ids: [...s.selection], dx: x - d.sx, dy: y - d.sy } });
    }
    case 'resize':
      return done({ ...s, resizePreview: { id: d.id, ann: resize(d.orig, d.handle, x - d.sx, y - d.sy) } });
    case 'region':
      return done(s, [{ type: 'regionDrag', handle: d.handle, dx: x - d.sx, dy: y - d.sy }]);
  }
}

const tooSmall = (a: Annotation): boolean => toolOf(a).tooSmall(a);

function pointerUp(s0: EditState, ev: Pointer, host: HostProfile, deps: Deps): Result {
  const d = s0.drag;
  if (!d) return done(s0, [], false);
  let s: EditState = { ...s0, drag: null };
  const effects: Effect[] = [];
  switch (d.kind) {
    case 'draw': {
      const p = s.pending;
      s = { ...s, pending: null };
      if (p && !tooSmall(p)) s = commit(s, [...currentList(s), normalize(p)]);
      break;
    }
    case 'move': {
      const mp = s.movePreview;
      s = { ...s, movePreview: null };
      if (mp && (mp.dx !== 0 || mp.dy !== 0)) {
        s = commit(s, currentList(s).map((a) => (mp.ids.includes(a.id) ? move(a, mp.dx, mp.dy) : a)));
      }
      break;
    }
    case 'resize': {
      const rp = s.resizePreview;
      s = { ...s, resizePreview: null };
      if (rp) s = commit(s, currentList(s).map((a) => (a.id === rp.id ? rp.ann : a)));
      break;
    }
    case 'region':
      effects.push({ type: 'regionDrag', handle: d.handle, dx: ev.x - d.sx, dy: ev.y - d.sy }, { type: 'regionDragEnd' });
      break;
  }
  return done({ ...s, cursor: hoverCursor(s, ev.x, ev.y, host, deps) }, effects);
}

function doubleClick(s0: EditState, x: number, y: number, deps: Deps): Result {
  let s = s0;
  const list = currentList(s);
  let target: TextAnn | null = null;
  for (let i = list.length - 1; i >= 0; i--) {
    const a = list[i];
    if (isText(a) && topHitOne(a, x, y, deps)) { target = a; break; }
  }
  if (!target) return done(s, [], false);
  s = commitText(s, deps);
  // The commit may have replaced the list; find the text again by id.
  const still = currentList(s).find((a) => a.id === target!.id);
  if (!still || !isText(still)) return done(s);
  s = { ...s, selection: [], drag: null, movePreview: null, text: { x: still.x, y: still.y, text: still.text, editId: still.id } };
  return done(s, [{ type: 'focusText' }]);
}

const topHitOne = (a: Annotation, x: number, y: number, deps: Deps): boolean => topHit([a], x, y, deps.measurer) !== null;

// ---------- commands ----------

function undo(s: EditState, host: HostProfile): EditState {
  if (!canUndo(s)) return s;
  return { ...s, index: s.index - 1, selection: host.undoClearsSelection ? [] : s.selection };
}

function redo(s: EditState, host: HostProfile): EditState {
  if (!canRedo(s)) return s;
  return { ...s, index: s.index + 1, selection: host.undoClearsSelection ? [] : s.selection };
}

function deleteSelection(s: EditState): EditState {
  if (s.selection.length === 0) return s;
  const sel = s.selection;
  return { ...commit(s, currentList(s).filter((a) => !sel.includes(a.id))), selection: [] };
}

function duplicate(s: EditState, host: HostProfile, deps: Deps): EditState {
  if (s.selection.length === 0) return s;
  const list = currentList(s);
  const sources =
    host.duplicateOrder === 'list'
      ? list.filter((a) => s.selection.includes(a.id))
      : (s.selection.map((id) => list.find((a) => a.id === id)).filter(Boolean) as Annotation[]);
  const copies = sources.map((a) => ({ ...move(a, 8, 8), id: deps.newId() }));
  return { ...commit(s, [...list, ...copies]), selection: copies.map((a) => a.id) };
}

function setTool(s: EditState, tool: Tool, deps: Deps): EditState {
  return { ...s, tool, style: applyToolOptions(s.style, deps.toolOptions()[tool]) };
}

function changeStyle(s0: EditState, key: StyleKey, value: string | number | boolean): Result {
  const s = { ...s0, style: { ...s0.style } };
  const effects: Effect[] = [];
  switch (key) {
    case 'color': s.style.color = String(value); effects.push({ type: 'storeToolOption', tool: s.tool, key: 'color', value: s.style.color }); break;
    case 'sw': s.style.sw = Number(value); effects.push({ type: 'storeToolOption', tool: s.tool, key: 'sw', value: s.style.sw }); break;
    case 'fill': s.style.fill = Boolean(value); effects.push({ type: 'storeToolOption', tool: s.tool, key: 'fill', value: s.style.fill }); break;
    case 'font': s.style.font = String(value); effects.push({ type: 'storeToolOption', tool: s.tool, key: 'font', value: s.style.font }); break;
    case 'blur': s.style.blur = Number(value) as BlurLevel; effects.push({ type: 'storeToolOption', tool: s.tool, key: 'blurIntensity', value: s.style.blur }); break;
  }
  if (s.selection.length === 0) return done(s, effects);
  const sel = s.selection;
  const list = currentList(s).map((a): Annotation => {
    if (!sel.includes(a.id)) return a;
    return key === 'color' ? { ...a, color: s.style.color } : toolOf(a).restyle(a, key, s.style);
  });
  return done(commit(s, list), effects);
}

function applySettings(s: EditState, shortcuts: unknown): EditState {
  const sc = (typeof shortcuts === 'object' && shortcuts !== null ? shortcuts : {}) as Record<string, unknown>;
  return {
    ...s,
    keys: {
      toolKeys: toolKeysFromSettings(sc.tool_keys),
      ocrKey: singleKeyFromSettings(sc.ocr_key, s.keys.ocrKey),
      expandKey: singleKeyFromSettings(sc.expand_key, s.keys.expandKey),
    },
  };
}

function keyDown(s: EditState, e: KeyLike, host: HostProfile, deps: Deps): Result {
  if (s.text) return done(s, [], false);
  const act = matchKey(e, host.name, s.keys);
  if (!act) return done(s, [], false);
  switch (act.kind) {
    case 'escape':
      if (s.selection.length > 0) return done({ ...s, selection: [] });
      return done(s, [{ type: 'cancel' }]);
    case 'delete':
      return done(deleteSelection(s));
    case 'save':
      return done(s, [{ type: 'save' }]);
    case 'copy':
      return done(s, [{ type: 'copy' }]);
    case 'selectAll':
      return done({ ...s, selection: currentList(s).map((a) => a.id) });
    case 'undo':
      return done(undo(s, host));
    case 'redo':
      return done(redo(s, host));
    case 'duplicate':
      return done(duplicate(s, host, deps));
    case 'zoom':
      return done(s, [{ type: 'zoom', how: act.how }]);
    case 'cancel':
      return done(s, [{ type: 'cancel' }]);
    case 'expand':
      return done(s, [{ type: 'expand' }]);
    case 'ocr':
      return done(s, [{ type: 'ocr' }]);
    case 'tool':
      return done(setTool(s, act.tool, deps));
  }
}

export function reduce(s: EditState, ev: EditEvent, host: HostProfile, deps: Deps): Result {
  switch (ev.type) {
    case 'down': return pointerDown(s, ev, host, deps);
    case 'move': return pointerMove(s, ev, host, deps);
    case 'up': return pointerUp(s, ev, host, deps);
    case 'dblclick': return doubleClick(s, ev.x, ev.y, deps);
    case 'key': return keyDown(s, ev, host, deps);
    case 'style': return changeStyle(s, ev.key, ev.value);
    case 'tool': return done(setTool(s, ev.tool, deps));
    case 'textChange': return s.text ? done({ ...s, text: { ...s.text, text: ev.text } }) : done(s, [], false);
    case 'textCommit': return done(commitText(s, deps));
    case 'settings': return done(applySettings(s, ev.shortcuts));
    case 'undo': return done(undo(s, host));
    case 'redo': return done(redo(s, host));
    case 'delete': return done(deleteSelection(s));
    case 'selectAll': return done({ ...s, selection: currentList(s).map((a) => a.id) });
    case 'duplicate': return done(duplicate(s, host, deps));
    case 'resetNumbering': return done({ ...s, counter: 1 });
    case 'deselect': return done({ ...s, selection: [] });
  }
}
