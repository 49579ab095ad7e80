// Mode → view. Each view module is registered here; modes without a view of their own yet
// render an empty, transparent placeholder (many of these windows are transparent).
import type { ComponentType } from 'react';
import type { Mode } from '../mode';
import { MainPage } from './main/MainPage';
import { ToastPage } from './toast/ToastPage';
import { FlashPage } from './flash/FlashPage';
import { OcrResultPage } from './ocr/OcrResultPage';
import { OverlayView } from '../overlay/OverlayView';
import { EditorView } from '../editor/EditorView';
import { ArchivePage } from './archive/ArchivePage';
import { ScrollPickerPage } from './pickers/ScrollPickerPage';
import { ScrollProgressPage } from './pickers/ScrollProgressPage';
import { WindowPickerPage } from './pickers/WindowPickerPage';
import './pickers/pickers.css';
import { VideoOverlayView } from '../video/VideoOverlayView';
import { PreviewPage } from './preview/PreviewPage';

function placeholder(mode: Mode): ComponentType {
  const View = () => <div className="view-placeholder" data-mode={mode} />;
  View.displayName = `Placeholder(${mode})`;
  return View;
}

export const VIEWS: Record<Mode, ComponentType> = {
  main: MainPage,
  toast: ToastPage,
  flash: FlashPage,
  ocr_result: OcrResultPage,
  overlay: OverlayView,
  editor: EditorView,
  'window-picker': WindowPickerPage,
  'scroll-picker': ScrollPickerPage,
  'scroll-progress': ScrollProgressPage,
  video_overlay: VideoOverlayView,
  video_panel: placeholder('video_panel'),
  video_edge: placeholder('video_edge'),
  video_handle: placeholder('video_handle'),
  preview: PreviewPage,
  archive: ArchivePage,
};
