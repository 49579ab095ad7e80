// The settings panel's pure parts: the toggles, the guarded library change, the library
// status box, the GIF estimate, shortcut capture, the feedback form and the links.
import { formatBytes } from '../../shell/format';
import { comboFromEvent, keyOfEvent, normalizeCombo, toolKeysFromSettings, type KeyLike } from '../../shell/keys';
import { TOOLS, DEFAULT_TOOL_KEYS, type ToolId } from '../../shell/constants';
import type { Settings, ShortcutConfig } from '../../shell/types';
import { DEPLOYMENT } from './deployment';

export type SettingsTab = 'general' | 'edit' | 'shortcut' | 'gif' | 'video' | 'about';
export const SETTINGS_TABS: readonly SettingsTab[] = ['general', 'edit', 'shortcut', 'gif', 'video', 'about'];

export const asTab = (v: unknown): SettingsTab => (SETTINGS_TABS.includes(v as SettingsTab) ? (v as SettingsTab) : 'general');

/** The values a toggle offers; a stored value outside them selects nothing. */
export const OFFERED = {
  language: ['system', 'ko', 'en'],
  theme: ['system', 'light', 'dark'],
  archive_threshold_gb: [1, 2, 5, 10, 20, 50],
  edit_mode: ['hybrid', 'separate_window', 'instant_save'],
  gif_fps: [10, 15, 24],
  gif_resolution: [25, 50, 75],
  gif_colors: [64, 128, 256],
} as const;

/** The offered value that is selected for a stored value, or null (nothing selected). */
export function selectedOf<T extends string | number>(offered: readonly T[], stored: unknown): T | null {
  return offered.find((v) => v === stored) ?? null;
}

// ----- GIF estimate -----

/** The estimated size of a 10 s, 720 × 480 recording with these GIF settings. */
export function gifEstimate(fps: number, resolution: number, colors: number): string {
  const w = (720 * resolution) / 100;
  const h = (480 * resolution) / 100;
  const f = w * h * fps * 10;
  const g = (Math.log2(colors) / 8) * 0.5;
  const v = (f * g) / 1024 / 1024;
  return v < 1 ? `~${Math.round(v * 1024)} KB` : `~${v.toFixed(1)} MB`;
}

// ----- library status -----

export interface AutoDeleteStatus {
  total_bytes: number;
  threshold_bytes: number;
  pending_count: number;
  pending_bytes: number;
  stuck: boolean;
  deleted_count: number;
  deleted_bytes: number;
  last_deleted_at?: number | null;
}

export interface StatusBox {
  usage: { used: string; limit: string };
  barPercent: number;
  over: boolean;
  willDelete: { count: number; size: string } | null;
  stuck: boolean;
  history: { count: number; size: string; when: number } | null;
}

export function statusBox(st: AutoDeleteStatus, thresholdGb: number, autoDelete: boolean): StatusBox {
  const over = st.total_bytes > st.threshold_bytes;
  return {
    usage: { used: formatBytes(st.total_bytes), limit: `${thresholdGb} GB` },
    barPercent: Math.min(100, (st.total_bytes / Math.max(1, st.threshold_bytes)) * 100),
    over,
    willDelete: !autoDelete && st.pending_count > 0 ? { count: st.pending_count, size: formatBytes(st.pending_bytes) } : null,
    stuck: autoDelete && st.stuck,
    history:
      st.deleted_count > 0 && typeof st.last_deleted_at === 'number'
        ? { count: st.deleted_count, size: formatBytes(st.deleted_bytes), when: st.last_deleted_at }
        : null,
  };
}

/** "last {{when}}": long month, numeric day, hour and two-digit minute in the page language. */
export function historyWhen(ms: number, lang: string): string {
  return new Date(ms).toLocaleString(lang === 'ko' ? 'ko-KR' : 'en-US', { month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// ----- guarded change of the library limit or auto-delete -----

type LibraryPatch = Partial<Pick<Settings, 'archive_auto_delete' | 'archive_threshold_gb'>>;

/** Whether the change may move captures to the trash at once, so the status is asked first. */
export function needsGuard(current: Settings, patch: LibraryPatch): boolean {
  const merged = { ...current, ...patch };
  return merged.archive_auto_delete && (!current.archive_auto_delete || merged.archive_threshold_gb < current.archive_threshold_gb);
}

export interface GuardDeps {
  status(thresholdGb: number): Promise<AutoDeleteStatus>;
  /** Asks the user; true to go on. */
  confirm(count: number, size: string): Promise<boolean>;
  apply(patch: LibraryPatch): void;
  log(line: string, e: unknown): void;
}

/** Applies a change of the limit or the switch, asking first when it would delete something. */
export async function guardedChange(current: Settings, patch: LibraryPatch, deps: GuardDeps): Promise<'applied' | 'dropped'> {
  if (!needsGuard(current, patch)) {
    deps.apply(patch);
    return 'applied';
  }
  let st: AutoDeleteStatus;
  try {
    st = await deps.status({ ...current, ...patch }.archive_threshold_gb);
  } catch (e) {
    deps.log('[settings] archive_auto_delete_status failed', e);
    return 'dropped';
  }
  if (st.pending_count > 0 && !(await deps.confirm(st.pending_count, formatBytes(st.pending_bytes)))) return 'dropped';
  deps.apply(patch);
  return 'applied';
}

// ----- shortcuts -----

export type GlobalKind = 'image' | 'fullscreen' | 'window' | 'video' | 'video_fullscreen' | 'video_window' | 'scroll';
export const GLOBAL_ROWS: readonly { which: GlobalKind; field: Exclude<keyof ShortcutConfig, 'tool_keys' | 'expand_key' | 'ocr_key'> }[] = [
  { which: 'image', field: 'global_image' },
  { which: 'fullscreen', field: 'global_fullscreen' },
  { which: 'window', field: 'global_window' },
  { which: 'video', field: 'global_video' },
  { which: 'video_fullscreen', field: 'global_video_fullscreen' },
  { which: 'video_window', field: 'global_video_window' },
  { which: 'scroll', field: 'global_scroll' },
];

export const RESERVED = new Set(['ctrl+z', 'ctrl+y', 'ctrl+shift+z', 'ctrl+s', 'ctrl+c', 'ctrl+a', 'ctrl+d', 'ctrl+0', 'ctrl+9']);

export type Row = { kind: 'global'; which: GlobalKind } | { kind: 'tool'; tool: ToolId } | { kind: 'expand' } | { kind: 'ocr' };

export const sameRow = (a: Row | null, b: Row | null): boolean => JSON.stringify(a) === JSON.stringify(b);

/** The text key naming a row. */
export function rowLabelKey(r: Row): string {
  switch (r.kind) {
    case 'global':
      return `settings.shortcuts.global.${r.which}`;
    case 'tool':
      return `settings.shortcuts.tools.${r.tool}`;
    case 'expand':
      return 'settings.shortcuts.expandLabel';
    case 'ocr':
      return 'settings.shortcuts.ocrLabel';
  }
}

/** The first other row that holds `normal` (globals, tools, expand, text extraction), or null. */
export function conflictOf(sc: ShortcutConfig, normal: string, editing: Row): Row | null {
  for (const g of GLOBAL_ROWS) {
    const r: Row = { kind: 'global', which: g.which };
    if (!sameRow(r, editing) && normalizeCombo(sc[g.field]) === normal) return r;
  }
  const keys = toolKeysFromSettings(sc.tool_keys);
  for (const tool of TOOLS) {
    const r: Row = { kind: 'tool', tool };
    if (!sameRow(r, editing) && keys[tool] === normal) return r;
  }
  if (editing.kind !== 'expand' && normalizeCombo(sc.expand_key) === normal) return { kind: 'expand' };
  if (editing.kind !== 'ocr' && normalizeCombo(sc.ocr_key) === normal) return { kind: 'ocr' };
  return null;
}

export interface KeyEventLike extends KeyLike {
  key: string;
}

export type Message = { key: string; item?: string };

/** What one key press does to a capturing box. */
export type CaptureStep =
  | { kind: 'ignore' }
  | { kind: 'cancel' }
  | { kind: 'message'; message: Message; stop: boolean }
  | { kind: 'clear' }
  | { kind: 'send'; combo: string }
  | { kind: 'store'; value: string };

const isModifierKey = (k: string) => k === 'Shift' || k === 'Control' || k === 'Alt' || k === 'Meta' || k === 'AltGraph' || k === 'OS';

/** A key press on a global row: the combination goes to the native side, which answers the stored text. */
export function globalKeyStep(e: KeyEventLike, sc: ShortcutConfig, row: Extract<Row, { kind: 'global' }>): CaptureStep {
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (e.key === 'Backspace' || e.key === 'Delete') return { kind: 'clear' };
  if (isModifierKey(e.key)) return { kind: 'ignore' };
  const key = keyOfEvent(e).toUpperCase();
  if (!/^[A-Z0-9]$/.test(key)) return { kind: 'message', message: { key: 'settings.errors.globalSingleKey' }, stop: false };
  const mods: string[] = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Meta');
  if (mods.length === 0) return { kind: 'message', message: { key: 'settings.errors.needModifier' }, stop: false };
  const combo = [...mods, key].join('+');
  const normal = normalizeCombo(combo);
  if (RESERVED.has(normal)) return { kind: 'message', message: { key: 'settings.errors.fixedConflict' }, stop: true };
  const other = conflictOf(sc, normal, row);
  if (other) return { kind: 'message', message: { key: 'settings.errors.assigned', item: rowLabelKey(other) }, stop: true };
  return { kind: 'send', combo };
}

const EDITOR_MESSAGE: Record<'tool' | 'expand' | 'ocr', string> = {
  tool: 'settings.errors.toolSingleKey',
  expand: 'settings.errors.expandSingleKey',
  ocr: 'settings.errors.ocrSingleKey',
};

/** A key press on an editor row (a tool, the expand key, the text-extraction key). */
export function editorKeyStep(e: KeyEventLike, sc: ShortcutConfig, row: Exclude<Row, { kind: 'global' }>): CaptureStep {
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (e.key === 'Backspace' || e.key === 'Delete') return { kind: 'store', value: '' };
  if (isModifierKey(e.key)) return { kind: 'ignore' };
  if (!/^[a-z0-9]$/.test(keyOfEvent(e))) return { kind: 'message', message: { key: EDITOR_MESSAGE[row.kind] }, stop: false };
  const normal = normalizeCombo(comboFromEvent(e));
  if (RESERVED.has(normal)) return { kind: 'message', message: { key: 'settings.errors.fixedConflict' }, stop: false };
  const other = conflictOf(sc, normal, row);
  if (other) return { kind: 'message', message: { key: 'settings.errors.assigned', item: rowLabelKey(other) }, stop: false };
  return { kind: 'store', value: normal };
}

/** The whole shortcut record with one editor row set (all nine tool keys written). */
export function withEditorKey(sc: ShortcutConfig, row: Exclude<Row, { kind: 'global' }>, value: string): ShortcutConfig {
  if (row.kind === 'expand') return { ...sc, expand_key: value };
  if (row.kind === 'ocr') return { ...sc, ocr_key: value };
  return { ...sc, tool_keys: { ...toolKeysFromSettings(sc.tool_keys), [row.tool]: value } };
}

/** The editor group's defaults: the nine tool keys, "e" and "x". */
export function editorDefaults(sc: ShortcutConfig): ShortcutConfig {
  return { ...sc, tool_keys: { ...DEFAULT_TOOL_KEYS }, expand_key: 'e', ocr_key: 'x' };
}

/** The seven fields from the answer of reset_global_shortcuts. */
export function withGlobalReset(sc: ShortcutConfig, r: Record<GlobalKind, string>): ShortcutConfig {
  const next = { ...sc };
  for (const g of GLOBAL_ROWS) if (typeof r[g.which] === 'string') next[g.field] = r[g.which];
  return next;
}

// ----- feedback -----

export type FeedbackState = 'idle' | 'sending' | 'sent' | 'failed';
export const FEEDBACK_MAX = 2000;

export const canSend = (state: FeedbackState, text: string, attachLogs: boolean): boolean =>
  state !== 'sending' && !(text.trim() === '' && !attachLogs);

export function feedbackArgs(text: string, attachLogs: boolean): { message: string | null; includeLogs: boolean } {
  const t = text.trim();
  return { message: t === '' ? null : t, includeLogs: attachLogs };
}

// ----- links -----

export const websiteUrl = (lang: string) => DEPLOYMENT.website + (lang.startsWith('en') ? '/en/' : '');
export const storePageUrl = (lang: string) =>
  `${DEPLOYMENT.storeWeb}?${lang.startsWith('en') ? 'hl=en-us&gl=US' : 'hl=ko-kr&gl=KR'}`;
export const storeAppUrl = () => `ms-windows-store://pdp/?productid=${DEPLOYMENT.storeProductId}`;
export const downloadUrl = () => `${DEPLOYMENT.website}/#download`;
export const driverUrl = (vendor: string) => DEPLOYMENT.drivers[vendor] ?? DEPLOYMENT.driversHelp;
