// The one typed list of native commands the pages call: name → argument object and answer.
// Page code calls commands only through `command()`; add new ones here.
import { invokeRaw, type InvokeOptions } from './host';
import type { CaptureRow, LaunchKind, MonitorItem, OcrResult, Settings, ToastData } from './types';

type None = Record<string, never>;

export interface Commands {
  // settings and shell
  get_settings: { args: None; result: Settings };
  update_settings: { args: { newSettings: Settings }; result: null };
  set_ui_language: { args: { lang: 'ko' | 'en' }; result: null };
  start_capture_from_main: { args: { kind: LaunchKind; monitorIndex?: number }; result: null };
  is_packaged_build: { args: None; result: boolean };
  check_for_update: { args: None; result: string };
  check_hw_video_encoder: { args: None; result: boolean };
  list_monitors: { args: None; result: MonitorItem[] };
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
  // output
  open_folder: { args: { path: string }; result: null };
  get_toast_data: { args: None; result: ToastData | null };
  close_toast: { args: None; result: null };
  copy_text_to_clipboard: { args: { text: string }; result: null };
  // text recognition and editor
  get_ocr_result_data: { args: None; result: OcrResult | null };
  close_editor: { args: None; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];

export const COMMAND_NAMES = [
  'get_settings',
  'update_settings',
  'set_ui_language',
  'start_capture_from_main',
  'is_packaged_build',
  'check_for_update',
  'check_hw_video_encoder',
  'list_monitors',
  'recent_captures',
  'open_archive',
  'open_capture_in_preview',
  'open_capture_in_editor',
  'copy_capture',
  'toggle_pin',
  'delete_capture',
  'restore_capture',
  'finalize_delete',
  'open_folder',
  'get_toast_data',
  'close_toast',
  'copy_text_to_clipboard',
  'get_ocr_result_data',
  'close_editor',
] as const satisfies readonly CommandName[];

// Compile-time check that the list names every command of the interface.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const allListed: [Missing] extends [never] ? true : Missing = true;
void allListed;

/** Calls a native command by name with its named (camelCase) arguments. */
export function command<K extends CommandName>(
  name: K,
  ...rest: ArgsOf<K> extends None ? [args?: None, options?: InvokeOptions] : [args: ArgsOf<K>, options?: InvokeOptions]
): Promise<ResultOf<K>> {
  const [args, options] = rest;
  return invokeRaw<ResultOf<K>>(name, (args ?? {}) as Record<string, unknown>, options);
}

/** Sends a command without waiting; its failure is ignored (handshakes and notifications). */
export function notify<K extends CommandName>(
  name: K,
  ...rest: ArgsOf<K> extends None ? [args?: None] : [args: ArgsOf<K>]
): void {
  invokeRaw(name, (rest[0] ?? {}) as Record<string, unknown>).catch(() => {});
}
