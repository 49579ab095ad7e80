export type ThemeSetting = 'system' | 'light' | 'dark';
export type AppliedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** "light"/"dark" as chosen; anything else follows the operating system. */
export function resolveTheme(setting: string | null | undefined, systemPrefersDark: boolean): AppliedTheme {
  if (setting === 'light' || setting === 'dark') return setting;
  return systemPrefersDark ? 'dark' : 'light';
}

function prefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

let stopFollowing: (() => void) | null = null;

/**
 * Sets `data-theme` on the document element. While the setting is "system" the page follows
 * the operating system's changes; `onApplied` hears every applied value (the logo follows it).
 */
export function applyTheme(setting: string | null | undefined, onApplied?: (t: AppliedTheme) => void): AppliedTheme {
  stopFollowing?.();
  stopFollowing = null;
  const set = (t: AppliedTheme) => {
    document.documentElement.setAttribute('data-theme', t);
    onApplied?.(t);
  };
  const applied = resolveTheme(setting, prefersDark());
  set(applied);
  if (setting !== 'light' && setting !== 'dark' && typeof matchMedia === 'function') {
    const mq = matchMedia(DARK_QUERY);
    const onChange = () => set(mq.matches ? 'dark' : 'light');
    mq.addEventListener('change', onChange);
    stopFollowing = () => mq.removeEventListener('change', onChange);
  }
  return applied;
}

/** The theme currently on the document (set by the inline script before the page ran). */
export function currentTheme(): AppliedTheme {
  return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
}
