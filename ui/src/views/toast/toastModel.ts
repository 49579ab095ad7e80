import { baseName } from '../../shell/format';
import type { ToastData } from '../../shell/types';

export const FADE_MS = 2_500;
export const CLOSE_MS = 3_200;

export type ToastMessage =
  | { kind: 'copy'; text: string }
  | { kind: 'error'; text: string }
  | { kind: 'saved'; text: string; path: string; filename: string };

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
  // A scrolling capture whose joins were not all confirmed by their overlap.
  const filename = baseName(path);
  if (data.kind === 'save_unverified')
    return { kind: 'saved', path, filename, text: tr.t('toast.capturedUnverified', { filename }) };
  return { kind: 'saved', path, filename, text: tr.t('toast.captured', { filename }) };
}
