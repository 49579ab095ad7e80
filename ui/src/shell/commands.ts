// The one typed list of native commands the pages call: name → argument object and answer.
// Page code calls commands only through `command()`; add new ones here. Commands that take a raw
// body name its headers too: the bytes go as the whole request body, the headers beside them.
import { invokeRaw, type InvokeOptions } from './host';
import type { AutoDeleteStatus } from '../views/settings/settingsModel';
import type { WindowHit, WindowItem } from '../views/pickers/pickerModel';
import type {
  ArchiveUsage, CaptureRow, EditorImage, LibrarySummary, ElementsAnswer, LaunchKind, MonitorItem, OcrResult, RegionRect, Settings, ToastData,
} from './types';

type None = Record<string, never>;
/** A PNG as the JSON array of numbers it travels as. */
type PngArgs = { pngBytes: number[] };

export interface Commands {
  // settings and shell
  get_settings: { args: None; result: Settings };
  update_settings: { args: { newSettings: Settings }; result: null };
  set_ui_language: { args: { lang: 'ko' | 'en' }; result: null };
  start_capture_from_main: { args: { kind: LaunchKind; monitorIndex?: number }; result: null };
  is_packaged_build: { args: None; result: boolean };
  installed_font_family: { args: { family: string; lang?: string }; result: string };
  check_for_update: { args: None; result: string };
  check_hw_video_encoder: { args: None; result: boolean };
  list_monitors: { args: None; result: MonitorItem[] };
  gpu_vendor: { args: None; result: string };
  install_update: { args: None; result: string };
  restart_app: { args: None; result: null };
  set_global_shortcut: { args: { which: string; combo: string }; result: string };
  reset_global_shortcuts: { args: None; result: Record<string, string> };
  hold_keyboard: { args: { on: boolean }; result: boolean };
  can_open_url: { args: { url: string }; result: boolean };
  set_auto_start: { args: { enable: boolean }; result: boolean };
  pick_save_folder: { args: None; result: string | null };
  archive_auto_delete_status: { args: { thresholdGb: number }; result: AutoDeleteStatus };
  send_feedback: { args: { message: string | null; includeLogs: boolean }; result: string };
  // library
  recent_captures: { args: { limit: number }; result: CaptureRow[] };
  open_archive: { args: None; result: null };
  open_capture_in_preview: { args: { uuid: string }; result: null };
  open_capture_in_editor: { args: { uuid: string; force: boolean }; result: null };
  copy_capture: { args: { uuid: string }; result: null };
  toggle_pin: { args: { uuid: string }; result: boolean | null };
  delete_capture: { args: { uuid: string }; result: null };
  restore_capture: { args: { uuid: string }; result: null };
  finalize_delete: { args: { uuid: string }; result: null };
  list_captures: {
    args: {
      mediaType: string | null;
      pinnedOnly: boolean;
      search: string | null;
      offset: number;
      limit: number;
      sourceApp?: string | null;
      since?: number | null;
      order?: 'newest' | 'largest' | 'oldest';
    };
    result: CaptureRow[];
  };
  library_summary: {
    args: { mediaType: string | null; pinnedOnly: boolean; search: string | null; sourceApp: string | null; since: number | null };
    result: LibrarySummary;
  };
  archive_usage: { args: None; result: ArchiveUsage };
  set_capture_memo: { args: { uuid: string; memo: string | null }; result: null };
  open_file: { args: { path: string }; result: null };
  // output
  open_folder: { args: { path: string }; result: null };
  get_toast_data: { args: None; result: ToastData | null };
  close_toast: { args: None; result: null };
  copy_text_to_clipboard: { args: { text: string }; result: null };
  // capture overlay
  overlay_ready: { args: None; result: null };
  overlay_alive: { args: None; result: null };
  overlay_frame_ready: { args: { sessionId: number }; result: null };
  debug_event: { args: { msg: string }; result: null };
  get_snapshot_path: { args: None; result: string };
  set_overlay_aot: { args: { on: boolean }; result: null };
  elements_under_cursor: { args: None; result: ElementsAnswer | null };
  // window picker and scrolling capture
  list_windows: { args: None; result: WindowItem[] };
  capture_window: { args: { hwnd: number }; result: null };
  start_video_window: { args: { hwnd: number }; result: null };
  window_under_cursor: { args: None; result: WindowHit | null };
  start_scroll_capture: { args: { hwnd: number; region?: RegionRect | null; autoTrim?: boolean }; result: null };
  start_video_overlay: { args: { rect: RegionRect; ratio: { rw: number; rh: number } | null }; result: null };
  confirm_capture: { args: { x: number; y: number; width: number; height: number }; result: null };
  cancel_capture: { args: None; result: null };
  // in-place editing
  crop_snapshot_region: { args: RegionRect; result: string };
  copy_snapshot_region: { args: RegionRect; result: null };
  snapshot_region_dims: { args: RegionRect; result: [number, number, number] };
  ocr_snapshot_region: { args: RegionRect; result: string };
  open_editor_from_inplace: { args: RegionRect & { anns: string }; result: null };
  complete_capture_rgba: { args: Uint8Array; headers: { 'x-width': string; 'x-height': string }; result: null };
  complete_capture_composite: {
    args: Uint8Array;
    headers: { 'x-x': string; 'x-y': string; 'x-w': string; 'x-h': string };
    result: null;
  };
  save_with_dialog: { args: PngArgs; result: string | null };
  // text recognition and editor
  get_ocr_result_data: { args: None; result: OcrResult | null };
  open_ocr_result_window: { args: None; result: null };
  ocr_image_png: { args: PngArgs; result: string };
  set_ocr_result: { args: { status: 'done' | 'error'; text: string }; result: null };
  get_editor_image_path: { args: None; result: EditorImage | null };
  set_editor_dirty: { args: { dirty: boolean }; result: null };
  complete_capture: { args: PngArgs & { saveFile: boolean }; result: null };
  cancel_editor: { args: None; result: null };
  recapture: { args: None; result: null };
  close_editor: { args: None; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];

/** The rest of a call after the name: raw bytes with their headers, an argument object, or nothing. */
type CallArgs<K extends CommandName> = Commands[K] extends { headers: infer H }
  ? [body: ArgsOf<K>, options: { headers: H }]
  : ArgsOf<K> extends None
    ? [args?: None, options?: InvokeOptions]
    : [args: ArgsOf<K>, options?: InvokeOptions];

export const COMMAND_NAMES = [
  'get_settings',
  'update_settings',
  'set_ui_language',
  'start_capture_from_main',
  'is_packaged_build',
  'installed_font_family',
  'check_for_update',
  'check_hw_video_encoder',
  'list_monitors',
  'gpu_vendor',
  'install_update',
  'restart_app',
  'set_global_shortcut',
  'reset_global_shortcuts',
  'hold_keyboard',
  'can_open_url',
  'set_auto_start',
  'pick_save_folder',
  'archive_auto_delete_status',
  'send_feedback',
  'recent_captures',
  'open_archive',
  'open_capture_in_preview',
  'open_capture_in_editor',
  'copy_capture',
  'toggle_pin',
  'delete_capture',
  'restore_capture',
  'finalize_delete',
  'list_captures',
  'library_summary',
  'archive_usage',
  'set_capture_memo',
  'open_file',
  'open_folder',
  'get_toast_data',
  'close_toast',
  'copy_text_to_clipboard',
  'overlay_ready',
  'overlay_alive',
  'overlay_frame_ready',
  'debug_event',
  'get_snapshot_path',
  'set_overlay_aot',
  'elements_under_cursor',
  'list_windows',
  'capture_window',
  'start_video_window',
  'window_under_cursor',
  'start_scroll_capture',
  'start_video_overlay',
  'confirm_capture',
  'cancel_capture',
  'crop_snapshot_region',
  'copy_snapshot_region',
  'snapshot_region_dims',
  'ocr_snapshot_region',
  'open_editor_from_inplace',
  'complete_capture_rgba',
  'complete_capture_composite',
  'save_with_dialog',
  'get_ocr_result_data',
  'open_ocr_result_window',
  'ocr_image_png',
  'set_ocr_result',
  'get_editor_image_path',
  'set_editor_dirty',
  'complete_capture',
  'cancel_editor',
  'recapture',
  'close_editor',
] as const satisfies readonly CommandName[];

// Compile-time check that the list names every command of the interface.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const allListed: [Missing] extends [never] ? true : Missing = true;
void allListed;

/** Calls a native command by name with its named (camelCase) arguments, or its raw body and headers. */
export function command<K extends CommandName>(name: K, ...rest: CallArgs<K>): Promise<ResultOf<K>> {
  const [args, options] = rest;
  return invokeRaw<ResultOf<K>>(name, (args ?? {}) as Record<string, unknown> | Uint8Array, options as InvokeOptions | undefined);
}

/** Sends a command without waiting; its failure is ignored (handshakes and notifications). */
export function notify<K extends CommandName>(
  name: K,
  ...rest: ArgsOf<K> extends None ? [args?: None] : [args: ArgsOf<K>]
): void {
  invokeRaw(name, (rest[0] ?? {}) as Record<string, unknown>).catch(() => {});
}
