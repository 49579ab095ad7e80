// The editing key map shared by the in-place bar and the editor window.
import { DEFAULT_TOOL_KEYS } from '../shell/constants';
import { comboFromEvent, keyOfEvent, normalizeCombo, reverseToolMap, type KeyLike, type ToolKeyMap } from '../shell/keys';
import type { Tool } from './model';

export type ToolKeys = ToolKeyMap;
export const DEFAULT_OCR_KEY = 'x';
export const DEFAULT_EXPAND_KEY = 'e';

export function singleKeyFromSettings(v: unknown, fallback: string): string {
  return typeof v === 'string' ? normalizeCombo(v) : fallback;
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
  const k = keyOfEvent(e);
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
  const tool = reverseToolMap(cfg.toolKeys).get(combo);
  if (tool) return { kind: 'tool', tool };
  return null;
}
