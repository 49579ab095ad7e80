// Every window loads the same page; the view is chosen once from ?mode=.
export const MODES = [
  'main',
  'overlay',
  'toast',
  'editor',
  'window-picker',
  'scroll-picker',
  'scroll-progress',
  'video_overlay',
  'video_panel',
  'video_edge',
  'video_handle',
  'preview',
  'flash',
  'archive',
  'ocr_result',
] as const;

export type Mode = (typeof MODES)[number];

/** Absent, empty or unknown modes show the main window page. */
export function viewForSearch(search: string): Mode {
  const mode = new URLSearchParams(search).get('mode');
  return mode && mode !== 'main' && (MODES as readonly string[]).includes(mode) ? (mode as Mode) : 'main';
}
