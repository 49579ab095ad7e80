// The window's language as the page chooses it. Kept free of the translation layer, so the
// build can bundle the same code into the inline script that shows the main window's first
// frame in that language.

export const LANG_STORAGE_KEY = 'lumivane_lang';
export const SUPPORTED_LANGS = ['ko', 'en'] as const;
export type Lang = (typeof SUPPORTED_LANGS)[number];
export const FALLBACK_LANG: Lang = 'en';

/** Minimal storage surface, so detection can be tested without a browser. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** A language tag counts as its language: "ko-KR" is "ko". Anything else is not ours. */
export function supportedLang(tag: string | null | undefined): Lang | null {
  if (!tag) return null;
  const base = tag.trim().toLowerCase().split(/[-_]/)[0];
  return (SUPPORTED_LANGS as readonly string[]).includes(base) ? (base as Lang) : null;
}

function safeGet(store: KeyValueStore | null, key: string): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

/**
 * The stored choice first, then the browser's languages in order; the first one that is
 * Korean or English wins, and nothing usable means English.
 */
export function detectLanguage(store: KeyValueStore | null, browserLangs: readonly string[]): Lang {
  const candidates = [safeGet(store, LANG_STORAGE_KEY), ...browserLangs];
  for (const c of candidates) {
    const lang = supportedLang(c);
    if (lang) return lang;
  }
  return FALLBACK_LANG;
}

export function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = navigator.languages && navigator.languages.length > 0 ? [...navigator.languages] : [];
  if (list.length === 0 && navigator.language) list.push(navigator.language);
  return list;
}

export function localStore(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
