// Mode → view. Each view is a chunk of its own that the page loads when its window shows it,
// so a window loads and parses only its view's code. Modes without a view of their own yet
// render an empty, transparent placeholder (many of these windows are transparent).
import type { ComponentType } from 'react';
import type { Mode } from '../mode';

function placeholder(mode: Mode): ComponentType {
  const View = () => <div className="view-placeholder" data-mode={mode} />;
  View.displayName = `Placeholder(${mode})`;
  return View;
}

type Loader = () => Promise<ComponentType>;

const now = (View: ComponentType): Loader => () => Promise.resolve(View);

export const VIEWS: Record<Mode, Loader> = {
  main: () => import('./main/MainPage').then((m) => m.MainPage),
  toast: () => import('./toast/ToastPage').then((m) => m.ToastPage),
  flash: () => import('./flash/FlashPage').then((m) => m.FlashPage),
  ocr_result: () => import('./ocr/OcrResultPage').then((m) => m.OcrResultPage),
  overlay: () => import('../overlay/OverlayView').then((m) => m.OverlayView),
  editor: () => import('../editor/EditorView').then((m) => m.EditorView),
  'window-picker': () => import('./pickers/WindowPickerPage').then((m) => m.WindowPickerPage),
  'scroll-picker': () => import('./pickers/ScrollPickerPage').then((m) => m.ScrollPickerPage),
  'scroll-progress': () => import('./pickers/ScrollProgressPage').then((m) => m.ScrollProgressPage),
  video_overlay: () => import('../video/VideoOverlayView').then((m) => m.VideoOverlayView),
  video_panel: now(placeholder('video_panel')),
  video_edge: now(placeholder('video_edge')),
  video_handle: now(placeholder('video_handle')),
  preview: () => import('./preview/PreviewPage').then((m) => m.PreviewPage),
  archive: () => import('./archive/ArchivePage').then((m) => m.ArchivePage),
};
