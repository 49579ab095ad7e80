import { baseName } from '../../shell/format';
import type { ToastData } from '../../shell/types';

export const FADE_MS = 2_500;
export const CLOSE_MS = 3_200;

export type ToastMessage =
  | { kind: 'copy'; text: string }
  | { kind: 'error'; text: string }
  | { kind: 'saved'; text: string; path: string; filename: string }
  /** Saved, but what was saved may lack or repeat content: said in full, on several lines. */
  | { kind: 'warned'; text: string; path: string; filename: string };

/** The save kinds that carry a warning, and their texts. */
const WARNINGS: Record<string, string> = {
  // A scrolling capture whose joins were not all confirmed by their overlap.
  save_unverified: 'toast.capturedUnverified',
  // One that ended before the end of the content (its shot limit, or a window that went).
  save_partial: 'toast.capturedPartial',
  save_partial_unverified: 'toast.capturedPartialUnverified',
};

export interface ToastTexts {
  t(key: string, values?: Record<string, string>): string;
  exists(key: string): boolean;
}

/** What the library could not do: told in the larger toast window, on up to three lines. */
export function isLibraryNotice(kind: string): boolean {
  return kind === 'library_pending' || kind === 'library_unsaved' || kind === 'library_rebuilt' || kind === 'library_off';
}

/** What the toast says for its data. */
export function toastMessage(data: ToastData, tr: ToastTexts): ToastMessage {
  const path = typeof data.path === 'string' ? data.path : '';
  if (data.kind === 'copy') return { kind: 'copy', text: tr.t('toast.copied') };
  if (data.kind === 'error') {
    if (!path) return { kind: 'error', text: tr.t('toast.saveFailed') };
    const key = `backendErrors.${path}`;
    return { kind: 'error', text: tr.exists(key) ? tr.t(key) : path };
  }
  // The library could not file the capture (it waits on disk, or only in memory when not even
  // its copy could be written), or had to set its damaged database aside (and made a new one,
  // or could not).
  if (data.kind === 'library_pending') return { kind: 'error', text: tr.t('toast.libraryPending') };
  if (data.kind === 'library_unsaved') return { kind: 'error', text: tr.t('toast.libraryUnsaved') };
  if (data.kind === 'library_rebuilt')
    return { kind: 'error', text: tr.t('toast.libraryRebuilt', { filename: baseName(path) }) };
  if (data.kind === 'library_off')
    return { kind: 'error', text: tr.t('toast.libraryOff', { filename: baseName(path) }) };
  const filename = baseName(path);
  const warning = Object.prototype.hasOwnProperty.call(WARNINGS, data.kind) ? WARNINGS[data.kind] : undefined;
  if (warning) return { kind: 'warned', path, filename, text: tr.t(warning, { filename }) };
  return { kind: 'saved', path, filename, text: tr.t('toast.captured', { filename }) };
}
