import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { en } from './en';
import { ko } from './ko';
import {
  FALLBACK_LANG,
  LANG_STORAGE_KEY,
  SUPPORTED_LANGS,
  browserLanguages,
  detectLanguage,
  localStore,
  type KeyValueStore,
  type Lang,
} from './detect';

export {
  FALLBACK_LANG,
  LANG_STORAGE_KEY,
  SUPPORTED_LANGS,
  detectLanguage,
  supportedLang,
  type KeyValueStore,
  type Lang,
} from './detect';

export const resources = {
  en: { translation: en },
  ko: { translation: ko },
} as const;

declare module 'i18next' {
  interface CustomTypeOptions {
    defaultNS: 'translation';
    resources: { translation: typeof en };
  }
}

function remember(store: KeyValueStore | null, lang: Lang) {
  try {
    store?.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // Storage may be unavailable; the language still applies to this window.
  }
}

export function createI18n(lang: Lang): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources,
    lng: lang,
    supportedLngs: [...SUPPORTED_LANGS],
    nonExplicitSupportedLngs: true,
    load: 'languageOnly',
    fallbackLng: FALLBACK_LANG,
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  });
  return instance;
}

let current: I18n | null = null;

/** Starts the translation layer once per window. */
export function initI18n(store: KeyValueStore | null = localStore(), langs: readonly string[] = browserLanguages()): I18n {
  const lang = detectLanguage(store, langs);
  remember(store, lang);
  current = createI18n(lang);
  return current;
}

export function i18nInstance(): I18n {
  return current ?? initI18n();
}

/**
 * Applies the `language` setting: "ko"/"en" as chosen; anything else forgets the stored
 * choice and follows the browser language. Returns the language now in use.
 */
export function switchLanguage(
  setting: string | null | undefined,
  instance: I18n = i18nInstance(),
  store: KeyValueStore | null = localStore(),
  browserLang: string | undefined = typeof navigator === 'undefined' ? undefined : navigator.language,
): Lang {
  let lang: Lang;
  if (setting === 'ko' || setting === 'en') {
    lang = setting;
  } else {
    try {
      store?.removeItem(LANG_STORAGE_KEY);
    } catch {
      // ignored: the switch still happens
    }
    lang = (browserLang || 'en').toLowerCase().startsWith('ko') ? 'ko' : 'en';
  }
  if (setting === 'ko' || setting === 'en') remember(store, lang);
  if (instance.language !== lang) void instance.changeLanguage(lang);
  return lang;
}

/** The part of a "settings-changed" subscription this layer needs. */
export type SettingsSubscribe = (event: 'settings-changed', handler: (settings: unknown) => void) => () => void;

/**
 * Keeps a window's language with the settings for as long as it lives: every window hears
 * "settings-changed", so one built ahead of time (the capture overlay, waiting off screen)
 * follows a change as the main window does. A record without a language changes nothing.
 */
export function followLanguageSetting(
  subscribe: SettingsSubscribe,
  instance: I18n = i18nInstance(),
  store: KeyValueStore | null = localStore(),
  browserLang?: () => string | undefined,
): () => void {
  return subscribe('settings-changed', (settings) => {
    const lang = settings && typeof settings === 'object' ? (settings as { language?: unknown }).language : undefined;
    if (typeof lang !== 'string') return;
    if (browserLang) switchLanguage(lang, instance, store, browserLang());
    else switchLanguage(lang, instance, store);
  });
}
