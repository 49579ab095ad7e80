// Key combinations in their one text form ("ctrl+alt+shift+meta+key") and
// the editing key map shared by the in-place bar and the editor window.
import { TOOLS, type Tool } from './model';

export type ToolKeys = Record<Tool, string>;

export const DEFAULT_TOOL_KEYS: ToolKeys = {
  rect: 'r', circle: 'o', arrow: 'a', line: 'l', pen: 'p', text: 't', number: 'n', blur: 'm', highlight: 'h',
};
export const DEFAULT_OCR_KEY = 'x';
export const DEFAULT_EXPAND_KEY = 'e';

export function normalizeCombo(text: string): string {
  let ctrl = false, alt = false, shift = false, meta = false;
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
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** The key part of an event: physical letter or digit, else a one-character key. */
export function eventKey(e: Pick<KeyLike, 'code' | 'key'>): string {
  const m = /^Key([A-Z])$/.exec(e.code);
  if (m) return m[1].toLowerCase();
  const d = /^Digit([0-9])$/.exec(e.code);
  if (d) return d[1];
  return e.key.length === 1 ? e.key.toLowerCase() : '';
}

export function comboFromEvent(e: KeyLike): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  if (e.metaKey) parts.push('meta');
  const k = eventKey(e);
  if (k) parts.push(k);
  return parts.join('+');
}

export function toolKeysFromSettings(toolKeys: unknown): ToolKeys {
  const out: ToolKeys = { ...DEFAULT_TOOL_KEYS };
  if (typeof toolKeys !== 'object' || toolKeys === null) return out;
  const src = toolKeys as Record<string, unknown>;
  for (const t of TOOLS) {
    const v = src[t];
    if (typeof v === 'string') out[t] = normalizeCombo(v);
  }
  return out;
}

export function singleKeyFromSettings(v: unknown, fallback: string): string {
  return typeof v === 'string' ? normalizeCombo(v) : fallback;
}

export function reverseToolKeys(keys: ToolKeys): Map<string, Tool> {
  const m = new Map<string, Tool>();
  for (const t of TOOLS) if (keys[t]) m.set(keys[t], t);
  return m;
}

/** Display form: "Ctrl", "Alt", "Shift", "Meta" (Cmd on a Mac) or the upper-cased key. */
export function displayCombo(combo: string, mac = false): string {
  if (!combo) return '';
  return combo
    .split('+')
    .map((p) =>
      p === 'ctrl' ? (mac ? 'Cmd' : 'Ctrl') : p === 'alt' ? 'Alt' : p === 'shift' ? 'Shift' : p === 'meta' ? (mac ? 'Cmd' : 'Meta') : p.toUpperCase(),
    )
    .join('+');
}

export type KeyAction =
  | { kind: 'escape' }
  | { kind: 'delete' }
  | { kind: 'save' }
  | { kind: 'copy' }
  | { kind: 'selectAll' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'duplicate' }
  | { kind: 'zoom'; how: 'in' | 'out' | '100' | 'fit' }
  | { kind: 'cancel' }
  | { kind: 'expand' }
  | { kind: 'ocr' }
  | { kind: 'tool'; tool: Tool };

export interface KeyConfig {
  toolKeys: ToolKeys;
  ocrKey: string;
  expandKey: string;
}

export const defaultKeyConfig = (): KeyConfig => ({
  toolKeys: { ...DEFAULT_TOOL_KEYS },
  ocrKey: DEFAULT_OCR_KEY,
  expandKey: DEFAULT_EXPAND_KEY,
});

/**
 * Fixed keys first (matching whatever other modifiers are held, except that
 * Ctrl+Z needs Shift released), then expand, OCR and the tools by exact combination.
 */
export function matchKey(e: KeyLike, host: 'inplace' | 'editor', cfg: KeyConfig): KeyAction | null {
  const ctrl = e.ctrlKey || e.metaKey;
  const k = eventKey(e);
  if (e.key === 'Escape') return { kind: 'escape' };
  if (e.key === 'Delete' || e.key === 'Backspace') return { kind: 'delete' };
  if (ctrl && k === 's') return { kind: 'save' };
  if (ctrl && k === 'c') return { kind: 'copy' };
  if (ctrl && k === 'a') return { kind: 'selectAll' };
  if (ctrl && k === 'z' && !e.shiftKey) return { kind: 'undo' };
  if (ctrl && (k === 'y' || (k === 'z' && e.shiftKey))) return { kind: 'redo' };
  if (ctrl && k === 'd') return { kind: 'duplicate' };
  if (host === 'editor') {
    if (e.key === 'Enter') return { kind: 'save' };
    if (ctrl && (e.key === '=' || e.key === '+')) return { kind: 'zoom', how: 'in' };
    if (ctrl && (e.key === '-' || e.key === '_')) return { kind: 'zoom', how: 'out' };
    if (ctrl && k === '0') return { kind: 'zoom', how: '100' };
    if (ctrl && k === '9') return { kind: 'zoom', how: 'fit' };
    if (ctrl && k === 'w') return { kind: 'cancel' };
  }
  const combo = comboFromEvent(e);
  if (!combo) return null;
  if (host === 'inplace' && cfg.expandKey && combo === cfg.expandKey) return { kind: 'expand' };
  if (cfg.ocrKey && combo === cfg.ocrKey) return { kind: 'ocr' };
  const tool = reverseToolKeys(cfg.toolKeys).get(combo);
  if (tool) return { kind: 'tool', tool };
  return null;
}
