// Mode → view. Each view is a chunk of its own that the page loads when its window shows it,
// so a window loads and parses only its view's code.
import type { ComponentType } from 'react';
import type { Mode } from '../mode';
import { readFirstPageEarly } from './archive/firstPage';

type Loader = () => Promise<ComponentType>;

export const VIEWS: Record<Mode, Loader> = {
  main: () => import('./main/MainPage').then((m) => m.MainPage),
  toast: () => import('./toast/ToastPage').then((m) => m.ToastPage),
  flash: () => import('./flash/FlashPage').then((m) => m.FlashPage),
  ocr_result: () => import('./ocr/OcrResultPage').then((m) => m.OcrResultPage),
  overlay: () => import('./overlay/OverlayView').then((m) => m.OverlayView),
  editor: () => import('./editor/EditorView').then((m) => m.EditorView),
  'window-picker': () => import('./pickers/WindowPickerPage').then((m) => m.WindowPickerPage),
  'scroll-picker': () => import('./pickers/ScrollPickerPage').then((m) => m.ScrollPickerPage),
  'scroll-progress': () => import('./pickers/ScrollProgressPage').then((m) => m.ScrollProgressPage),
  video_overlay: () => import('./video/VideoOverlayView').then((m) => m.VideoOverlayView),
  video_panel: () => import('./video/VideoOverlayView').then((m) => m.VideoPanelView),
  video_edge: () => import('./video/VideoPartViews').then((m) => m.VideoEdgeView),
  video_handle: () => import('./video/VideoPartViews').then((m) => m.VideoHandleView),
  preview: () => import('./preview/PreviewPage').then((m) => m.PreviewPage),
  archive: () => {
    readFirstPageEarly();
    return import('./archive/ArchivePage').then((m) => m.ArchivePage);
  },
};
