// What the preview page reads from its address and the texts it derives.
export type PreviewFormat = 'mp4' | 'gif' | 'image';

export interface PreviewQuery {
  status: 'saved' | 'failed';
  file: string | null;
  error: string | null;
  format: PreviewFormat;
  size: number;
  uuid: string | null;
  duration: number | null;
  clipboard: 'ok' | 'fail' | 'na' | null;
  /** Frames of a recording that could not be taken in time (none: all were). */
  dropped: number | null;
  /** The recording's sound stopped before its picture did. */
  soundLost: boolean;
}

/** URL-safe Base64 of UTF-8 bytes → text; any failure gives "". */
export function decodeText(b64: string | null): string {
  if (!b64) return '';
  try {
    const bin = atob(b64.replace(/-/g, '+').replace(/_/g, '/'));
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return '';
  }
}

const whole = (v: string | null): number | null => (v !== null && /^\d+$/.test(v) ? Number(v) : null);

export function parsePreviewQuery(search: string): PreviewQuery {
  const q = new URLSearchParams(search);
  const format = q.get('format');
  const clipboard = q.get('clipboard');
  return {
    status: q.get('status') === 'failed' ? 'failed' : 'saved',
    file: decodeText(q.get('file')) || null,
    error: decodeText(q.get('error')) || null,
    format: format === 'gif' || format === 'image' ? format : 'mp4',
    size: whole(q.get('size')) ?? 0,
    uuid: q.get('uuid') || null,
    duration: whole(q.get('duration')),
    clipboard: clipboard === 'ok' || clipboard === 'fail' || clipboard === 'na' ? clipboard : null,
    dropped: (whole(q.get('dropped')) ?? 0) > 0 ? whole(q.get('dropped')) : null,
    soundLost: q.get('sound') === 'lost',
  };
}

/** The last part of a path after "/" or "\\". */
export function fileName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(i + 1);
}

/** 83.6 s → "1:23"; not a number or negative → "-". */
export function durationText(s: number): string {
  if (!Number.isFinite(s) || s < 0) return '-';
  return `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
}

/** Units of 1024: "512 B", "1.5 KB", "3.0 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function saveFilter(format: PreviewFormat): { name: string; extensions: string[] } {
  const ext = format === 'gif' ? 'gif' : format === 'image' ? 'png' : 'mp4';
  return { name: ext.toUpperCase(), extensions: [ext] };
}

export function titleKey(q: PreviewQuery): 'preview.failed' | 'preview.windowTitleGif' | 'preview.windowTitleImage' | 'preview.windowTitleVideo' {
  if (q.status === 'failed') return 'preview.failed';
  return q.format === 'gif' ? 'preview.windowTitleGif' : q.format === 'image' ? 'preview.windowTitleImage' : 'preview.windowTitleVideo';
}
