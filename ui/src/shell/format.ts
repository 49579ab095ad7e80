/** Byte size with decimal units, as the settings panel and the library show it. */
export function formatBytes(bytes: number): string {
  const b = Number.isFinite(bytes) ? bytes : 0;
  if (b < 1_000) return `${Math.round(b)} B`;
  if (b < 1_000_000) return `${Math.round(b / 1_000)} KB`;
  if (b < 10_000_000) return `${(b / 1_000_000).toFixed(1)} MB`;
  if (b < 1_000_000_000) return `${Math.round(b / 1_000_000)} MB`;
  return `${(b / 1_000_000_000).toFixed(1)} GB`;
}

/** m:ss from milliseconds (seconds rounded). */
export function formatDurationMs(durationMs: number): string {
  const total = Math.max(0, Math.round(durationMs / 1000));
  const m = Math.floor(total / 60);
  const s = total % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}

export type RelativeTime =
  | { key: 'main.recent.time.justNow' }
  | { key: 'main.recent.time.minutesAgo'; n: number }
  | { key: 'main.recent.time.hoursAgo'; n: number }
  | { key: 'main.recent.time.yesterday' }
  | { key: 'main.recent.time.daysAgo'; n: number };

/** The recent strip's time caption for an entry created at `createdAt` (ms). */
export function relativeTime(now: number, createdAt: number): RelativeTime {
  const minutes = Math.floor((now - createdAt) / 60_000);
  if (minutes < 1) return { key: 'main.recent.time.justNow' };
  if (minutes < 60) return { key: 'main.recent.time.minutesAgo', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'main.recent.time.hoursAgo', n: hours };
  const days = Math.floor(hours / 24);
  if (days <= 1) return { key: 'main.recent.time.yesterday' };
  return { key: 'main.recent.time.daysAgo', n: days };
}

/** The file name after the last "/" or "\" (the whole text when there is none). */
export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i >= 0 ? path.slice(i + 1) : path;
}
