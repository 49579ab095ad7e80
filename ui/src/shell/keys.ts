// Key combinations in their one text form ("ctrl+alt+shift+meta+key"), shared by the settings
// panel, the in-place bar and the editor window.
import { DEFAULT_TOOL_KEYS, TOOLS, type ToolId } from './constants';

/** Normal form of a key combination: ctrl, alt, shift, meta (in that order), then the key. */
export function normalizeCombo(text: string | null | undefined): string {
  if (!text) return '';
  let ctrl = false;
  let alt = false;
  let shift = false;
  let meta = false;
  let key = '';
  for (const raw of text.split('+')) {
    const p = raw.trim().toLowerCase();
    if (!p) continue;
    if (p === 'ctrl' || p === 'control') ctrl = true;
    else if (p === 'alt' || p === 'option') alt = true;
    else if (p === 'shift') shift = true;
    else if (p === 'cmd' || p === 'command' || p === 'meta' || p === 'super' || p === 'win') meta = true;
    else key = p;
  }
  const parts: string[] = [];
  if (ctrl) parts.push('ctrl');
  if (alt) parts.push('alt');
  if (shift) parts.push('shift');
  if (meta) parts.push('meta');
  if (key) parts.push(key);
  return parts.join('+');
}

export interface KeyLike {
  code?: string;
  key?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

/** The key of an event: physical letter or digit first, so layouts and Shift don't change it. */
export function keyOfEvent(e: KeyLike): string {
  const code = e.code ?? '';
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  const k = e.key ?? '';
  return [...k].length === 1 ? k.toLowerCase() : '';
}

export function comboFromEvent(e: KeyLike): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  if (e.metaKey) parts.push('meta');
  const key = keyOfEvent(e);
  if (key) parts.push(key);
  return parts.join('+');
}

export type ToolKeyMap = Record<ToolId, string>;

/** Default keys overlaid with the text entries of `tool_keys` (blank = no key). */
export function toolKeysFromSettings(toolKeys: unknown): ToolKeyMap {
  const map: ToolKeyMap = { ...DEFAULT_TOOL_KEYS };
  if (toolKeys && typeof toolKeys === 'object') {
    const rec = toolKeys as Record<string, unknown>;
    for (const tool of TOOLS) {
      const v = rec[tool];
      if (typeof v === 'string') map[tool] = v.trim() ? normalizeCombo(v) : '';
    }
  }
  return map;
}

/** Combination → tool; a later tool wins a shared combination. */
export function reverseToolMap(map: ToolKeyMap): Map<string, ToolId> {
  const rev = new Map<string, ToolId>();
  for (const tool of TOOLS) {
    const k = map[tool];
    if (k) rev.set(k, tool);
  }
  return rev;
}

const DISPLAY: Record<string, string> = { ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', meta: 'Meta' };

/** Key labels: "Ctrl", "Alt", "Shift", "Meta" (both Cmd on a Mac) or the upper-cased key; empty stays empty. */
export function comboLabel(normal: string, mac = false): string {
  if (!normal) return '';
  return normal
    .split('+')
    .map((p) => (mac && (p === 'ctrl' || p === 'meta') ? 'Cmd' : (DISPLAY[p] ?? p.toUpperCase())))
    .join('+');
}

/** Display form in settings; an empty combination reads "없음" in every language. */
export function displayCombo(normal: string): string {
  return normal ? comboLabel(normal) : '없음';
}

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'url', 'email', 'password', 'tel', 'number']);

interface EditableLike {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
  readOnly?: boolean;
}

/** True when a key press aims at a field the user types into (text input, text area, editable content). */
export function isTextEntryTarget(target: EventTarget | null): boolean {
  const el = target as EditableLike | null;
  if (!el || typeof el !== 'object') return false;
  if (el.isContentEditable) return true;
  const tag = (el.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return TEXT_INPUT_TYPES.has((el.type ?? '').toLowerCase());
  return false;
}

/**
 * For the views' page-wide key handlers: a key typed into a field belongs to the field and
 * the handler must skip it ("field"); Esc in a field leaves the field first ("left").
 */
export function textFieldKey(e: { target: EventTarget | null; key: string; preventDefault(): void }): 'none' | 'field' | 'left' {
  if (!isTextEntryTarget(e.target)) return 'none';
  if (e.key !== 'Escape') return 'field';
  e.preventDefault();
  (e.target as { blur?: () => void }).blur?.();
  return 'left';
}
