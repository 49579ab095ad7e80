import type { CaptureRow, LaunchKind, MonitorItem, Settings, ShortcutConfig } from '../../shell/types';
import { formatDurationMs } from '../../shell/format';

export type LaunchMode = 'image' | 'video';
export type Card = 'region' | 'fullscreen' | 'window' | 'scroll';
export type MonitorChoice = number | 'all';

export interface Launch {
  kind: LaunchKind;
  monitorIndex?: number;
}

export function launchForCard(card: Exclude<Card, 'fullscreen'>, mode: LaunchMode): Launch {
  switch (card) {
    case 'region':
      return { kind: mode === 'video' ? 'video_region' : 'region' };
    case 'window':
      return { kind: mode === 'video' ? 'video_window' : 'window' };
    case 'scroll':
      return { kind: 'scroll' };
  }
}

/** A full-screen launch for a chosen monitor or for all of them. */
export function launchForMonitor(choice: MonitorChoice, mode: LaunchMode, monitors: readonly MonitorItem[]): Launch {
  if (mode === 'video') {
    const index = choice === 'all' ? (monitors.find((m) => m.is_primary)?.index ?? 0) : choice;
    return { kind: 'video_fullscreen', monitorIndex: index };
  }
  return choice === 'all' ? { kind: 'virtual_screen' } : { kind: 'full_screen', monitorIndex: choice };
}

/** The full-screen card: a menu with several monitors, else an immediate launch. */
export function fullscreenCardAction(monitors: readonly MonitorItem[]): 'menu' | MonitorChoice {
  if (monitors.length > 1) return 'menu';
  return monitors.length === 1 ? monitors[0].index : 'all';
}

/** The field of the settings' `shortcuts` holding the shortcut hint of a card. */
export function hintField(card: Card, mode: LaunchMode): Exclude<keyof ShortcutConfig, 'tool_keys'> {
  if (mode === 'video') {
    if (card === 'region') return 'global_video';
    if (card === 'fullscreen') return 'global_video_fullscreen';
    if (card === 'window') return 'global_video_window';
  }
  if (card === 'region') return 'global_image';
  if (card === 'fullscreen') return 'global_fullscreen';
  if (card === 'window') return 'global_window';
  return 'global_scroll';
}

/** Hint text: hidden when empty or longer than four parts, else parts joined by " + ". */
export function shortcutHint(combo: unknown): string | null {
  if (typeof combo !== 'string') return null;
  const parts = combo
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
  if (parts.length === 0 || parts.length > 4) return null;
  return parts.join(' + ');
}

export type MenuAction = 'openEditor' | 'preview' | 'copy' | 'favorite' | 'unfavorite' | 'openFolder' | 'delete';

export function menuItems(row: Pick<CaptureRow, 'file_missing' | 'media_type' | 'pinned'>): MenuAction[] {
  if (row.file_missing) return ['delete'];
  return [
    row.media_type === 'image' ? 'openEditor' : 'preview',
    'copy',
    row.pinned ? 'unfavorite' : 'favorite',
    'openFolder',
    'delete',
  ];
}

export const MENU_ROOM = 240;

/** Below the card when its bottom plus the menu room fits the window, else above it. */
export function menuPlacement(
  card: { left: number; top: number; bottom: number; width: number },
  windowHeight: number,
): { left: number; width: number; top?: number; bottom?: number } {
  if (card.bottom + MENU_ROOM <= windowHeight) return { left: card.left, width: card.width, top: card.bottom + 4 };
  return { left: card.left, width: card.width, bottom: windowHeight - card.top + 4 };
}

/** "MP4 · 1080p" for videos, width×height otherwise. */
export function metaText(row: Pick<CaptureRow, 'media_type' | 'width' | 'height'>): string {
  if (row.media_type === 'video') return `MP4 · ${row.height}p`;
  return `${row.width}×${row.height}`;
}

export function durationBadge(row: Pick<CaptureRow, 'media_type' | 'duration_ms'>): string | null {
  if (row.media_type === 'image' || !row.duration_ms) return null;
  return formatDurationMs(row.duration_ms);
}

/** The record with the panel's change applied; nothing before the record has loaded. */
export function mergeSettings(current: Settings | null, patch: Partial<Settings>): Settings | null {
  return current ? { ...current, ...patch } : null;
}
