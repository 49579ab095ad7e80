// Records exchanged with the native side, as the page sees them.

/** The editor's tool keys and the seven system-wide shortcuts, nested under `shortcuts`. */
export interface ShortcutConfig {
  tool_keys: Record<string, string>;
  global_image: string;
  global_video: string;
  global_fullscreen: string;
  global_window: string;
  global_video_fullscreen: string;
  global_video_window: string;
  global_scroll: string;
  expand_key: string;
  ocr_key: string;
}

/** The settings record as `get_settings` answers it; the main page sends the whole record back. */
export interface Settings {
  save_folder: string;
  instant_save: boolean;
  sound_enabled: boolean;
  auto_start: boolean;
  edit_mode: string;
  gif_fps: number;
  gif_resolution: number;
  gif_colors: number;
  shortcuts: ShortcutConfig;
  onboarding_completed: boolean;
  language: string;
  autostart_migrated: boolean;
  archive_threshold_gb: number;
  archive_auto_delete: boolean;
  theme: string;
  element_snap: boolean;
}

export interface MonitorItem {
  index: number;
  width: number;
  height: number;
  is_primary: boolean;
}

export type MediaType = 'image' | 'video' | 'gif';

export interface CaptureRow {
  uuid: string;
  media_type: MediaType | string;
  created_at: number;
  archive_path: string;
  thumb_path: string | null;
  export_path: string | null;
  width: number;
  height: number;
  capture_kind: string | null;
  source_app: string | null;
  source_title: string | null;
  duration_ms: number | null;
  has_audio: boolean;
  pinned: boolean;
  memo: string | null;
  file_size: number;
  file_missing: boolean;
}

/** `archive_usage`: the library's size against its threshold. */
/** What the library holds for a search and filters (`library_summary`). */
export interface LibrarySummary {
  /** Entries the filters and the search keep. */
  matched: number;
  /** Entries the search keeps, without the filters; then the pinned ones and the sources among them. */
  total: number;
  pinned: number;
  sources: { app: string; count: number }[];
}

export interface ArchiveUsage {
  total_bytes: number;
  threshold_bytes: number;
  over_threshold: boolean;
  count: number;
}

export interface ToastData {
  kind: string;
  path: string;
}

export interface OcrResult {
  status: 'busy' | 'done' | 'error' | string;
  text: string;
}

export type LaunchKind =
  | 'region'
  | 'video_region'
  | 'full_screen'
  | 'video_fullscreen'
  | 'virtual_screen'
  | 'window'
  | 'video_window'
  | 'scroll';

/** A region in overlay (logical) pixels. */
export interface RegionRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The elements under the pointer, innermost first; `pending` while the lookup still runs. */
export interface ElementsAnswer {
  rects?: RegionRect[];
  pending?: boolean;
}

/** The image the editor window opens: its file, its pixel size and scale, and annotations carried over. */
export interface EditorImage {
  path: string;
  width: number;
  height: number;
  scale: number;
  initial_anns?: string | null;
}
