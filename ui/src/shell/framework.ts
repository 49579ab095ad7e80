// Framework operations (window, app, opener, process, updater, dialogs) reached through the
// bridge as "plugin:<plugin>|<operation>". Each is granted only to some windows; callers catch.
import { invokeRaw } from './host';

/** Every framework operation the pages call, as "<plugin>|<operation>" (checked against the allow list). */
export const FRAMEWORK_OPS = [
  'window|close',
  'window|hide',
  'window|show',
  'window|set_focus',
  'window|set_title',
  'window|start_dragging',
  'window|available_monitors',
  'window|primary_monitor',
  'app|name',
  'app|version',
  'opener|open_url',
  'process|restart',
  'updater|check',
  'updater|download_and_install',
  'dialog|message',
  'dialog|save',
  'event|emit',
] as const;
export type FrameworkOp = (typeof FRAMEWORK_OPS)[number];

const op = <T = unknown>(name: FrameworkOp, args: Record<string, unknown> = {}) => invokeRaw<T>(`plugin:${name}`, args);

export const currentWindow = {
  close: () => op<null>('window|close'),
  hide: () => op<null>('window|hide'),
  show: () => op<null>('window|show'),
  setFocus: () => op<null>('window|set_focus'),
  setTitle: (title: string) => op<null>('window|set_title', { value: title }),
  startDragging: () => op<null>('window|start_dragging'),
};

export interface FrameworkMonitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export const monitors = {
  available: () => op<FrameworkMonitor[]>('window|available_monitors'),
  primary: () => op<FrameworkMonitor | null>('window|primary_monitor'),
};

export const app = {
  getName: () => op<string>('app|name'),
  getVersion: () => op<string>('app|version'),
};

export const opener = {
  openUrl: (url: string) => op<null>('opener|open_url', { url }),
};

export const processOps = {
  relaunch: () => op<null>('process|restart'),
};

export interface UpdateInfo {
  version: string;
  notes?: string;
  pub_date?: string;
}

export const updater = {
  /** The newer version found by the self-updater, or null when none is. */
  check: () => op<UpdateInfo | null>('updater|check'),
  /**
   * Downloads and installs the update found by `check`; its progress comes as
   * "updater-download-progress" events ({event: "Started" | "Progress" | "Finished", data}).
   */
  downloadAndInstall: () => op<null>('updater|download_and_install'),
};

export interface MessageDialog {
  message: string;
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: { ok: string; cancel?: string };
}

export interface SaveDialog {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export const dialog = {
  /** The pressed button's answer (its label, true or "Ok", by framework version). */
  message: (d: MessageDialog) => op<unknown>('dialog|message', { ...d }),
  /** The chosen path, or null when the user cancels. */
  save: (options: SaveDialog) => op<string | null>('dialog|save', { options }),
};
