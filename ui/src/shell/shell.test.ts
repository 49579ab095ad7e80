import { describe, expect, it } from 'vitest';
import { resolveTheme } from './theme';
import { errorText, translateBackendError } from './errors';
import { baseName, formatBytes, formatDurationMs, relativeTime } from './format';
import { comboFromEvent, displayCombo, isTextEntryTarget, normalizeCombo, reverseToolMap, textFieldKey, toolKeysFromSettings } from './keys';
import { DEFAULT_TOOL_KEYS } from './constants';
import { createI18n, detectLanguage, followLanguageSetting, switchLanguage, type KeyValueStore } from '../i18n';

class MemoryStore implements KeyValueStore {
  map = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.map.set(k, v);
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

describe('theme', () => {
  it.each([
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [undefined, true, 'dark'],
    ['sepia', false, 'light'],
  ] as const)('%s with OS dark=%s → %s', (setting, osDark, want) => {
    expect(resolveTheme(setting, osDark)).toBe(want);
  });
});

describe('language detection', () => {
  it.each([
    [{ lumivane_lang: 'en' }, ['ko-KR'], 'en'],
    [{ lumivane_lang: 'ko' }, ['en-US'], 'ko'],
    [{}, ['ja'], 'en'],
    [{}, ['ko-KR'], 'ko'],
    [{}, ['KO'], 'ko'],
    [{}, ['en-GB'], 'en'],
    [{}, [], 'en'],
    [{}, ['ja', 'ko'], 'ko'],
    [{ lumivane_lang: 'ja' }, ['ko-KR'], 'ko'],
    [{ lumivane_lang: 'ja' }, ['fr'], 'en'],
  ] as const)('store %j, browser %j → %s', (init, langs, want) => {
    expect(detectLanguage(new MemoryStore(init), langs)).toBe(want);
  });

  it('survives a storage that throws', () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    expect(detectLanguage(broken, ['ko'])).toBe('ko');
    const i18n = createI18n('en');
    expect(switchLanguage('system', i18n, broken, 'ko-KR')).toBe('ko');
  });
});

describe('language switch', () => {
  it.each([
    ['ko', 'en-US', 'ko', 'ko'],
    ['en', 'ko-KR', 'en', 'en'],
    ['system', 'ko-KR', 'ko', null],
    ['system', 'en-US', 'en', null],
    ['system', undefined, 'en', null],
    ['whatever', 'KO', 'ko', null],
  ] as const)('setting %s, browser %s → %s (stored %s)', (setting, browser, want, stored) => {
    const store = new MemoryStore({ lumivane_lang: 'en' });
    const i18n = createI18n('en');
    expect(switchLanguage(setting, i18n, store, browser)).toBe(want);
    expect(i18n.language).toBe(want);
    expect(store.getItem('lumivane_lang')).toBe(stored);
  });

  it('switching the language changes the texts', () => {
    const i18n = createI18n('en');
    expect(i18n.t('main.recent.title')).toBe('Recent captures');
    switchLanguage('ko', i18n, new MemoryStore(), 'en');
    expect(i18n.t('main.recent.title')).toBe('최근 캡처');
    expect(i18n.t('main.target.monitor', { n: 2 })).toBe('모니터 2');
  });

  it('a window follows every "settings-changed" for as long as it lives', () => {
    let handler: ((s: unknown) => void) | null = null;
    let unsubscribed = false;
    const store = new MemoryStore({ lumivane_lang: 'en' });
    const i18n = createI18n('en');
    const stop = followLanguageSetting((event, h) => {
      expect(event).toBe('settings-changed');
      handler = h;
      return () => { unsubscribed = true; };
    }, i18n, store, () => 'en-US');
    expect(i18n.t('editor.ocr')).toBe('Extract text');
    handler!({ language: 'ko', theme: 'dark' });
    expect(i18n.t('editor.ocr')).toBe('텍스트 추출');
    expect(store.getItem('lumivane_lang')).toBe('ko');
    // Records that name no language, and other payloads, leave it as it is.
    for (const other of [{ theme: 'light' }, null, 'ko', { language: 3 }]) handler!(other);
    expect(i18n.language).toBe('ko');
    handler!({ language: 'system' });
    expect(i18n.t('editor.ocr')).toBe('Extract text');
    expect(store.getItem('lumivane_lang')).toBe(null);
    stop();
    expect(unsubscribed).toBe(true);
  });

  it('a missing key falls back to the default the view passes', () => {
    const i18n = createI18n('ko');
    expect(i18n.t('picker.titleScroll' as never, { defaultValue: '스크롤 캡처할 창 선택' })).toBe('스크롤 캡처할 창 선택');
  });

  it('interpolation does not escape markup characters', () => {
    const i18n = createI18n('en');
    expect(i18n.t('archive.search0.title', { q: '<b>&' })).toBe('No results for “<b>&”');
  });
});

describe('error translation', () => {
  const tr = (lang: 'ko' | 'en') => {
    const i18n = createI18n(lang);
    return { exists: (k: string) => i18n.exists(k), t: (k: string) => String(i18n.t(k as never)) };
  };
  it.each([
    ['E_CAPTURE_BUSY', 'A capture is already in progress.'],
    ['  E_CAPTURE_BUSY \n', 'A capture is already in progress.'],
    ['e_capture_busy', 'e_capture_busy'],
    ['E_EDITOR_DIRTY', 'E_EDITOR_DIRTY'],
    ['E_IMAGE_BUSY', 'E_IMAGE_BUSY'],
    [' disk full ', 'disk full'],
    ['E_CAPTURE_BUSY: extra', 'E_CAPTURE_BUSY: extra'],
    [null, ''],
    [undefined, ''],
    [new Error(' E_RECORD_START '), "Couldn't start recording. Please try again."],
    [42, '42'],
  ])('%j → %j', (err, want) => {
    expect(translateBackendError(err, tr('en'))).toBe(want);
  });

  it('translates into the page language', () => {
    expect(translateBackendError('E_SCROLL_WGC_FAIL', tr('ko'))).toBe('이 창은 캡처할 수 없어요.');
  });

  it('errorText of objects with a message', () => {
    expect(errorText({ message: 'boom' })).toBe('boom');
  });
});

describe('byte size text', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1_000, '1 KB'],
    [1_500, '2 KB'],
    [999_499, '999 KB'],
    [1_000_000, '1.0 MB'],
    [9_990_000, '10.0 MB'],
    [10_000_000, '10 MB'],
    [12_345_678, '12 MB'],
    [999_999_999, '1000 MB'],
    [1_234_567_890, '1.2 GB'],
    [Number.NaN, '0 B'],
  ])('%d → %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });
});

describe('relative time', () => {
  const now = 1_700_000_000_000;
  const min = 60_000;
  it.each([
    [0, 'main.recent.time.justNow', undefined],
    [59_999, 'main.recent.time.justNow', undefined],
    [min, 'main.recent.time.minutesAgo', 1],
    [59 * min, 'main.recent.time.minutesAgo', 59],
    [60 * min, 'main.recent.time.hoursAgo', 1],
    [90 * min, 'main.recent.time.hoursAgo', 1],
    [24 * 60 * min - 1, 'main.recent.time.hoursAgo', 23],
    [24 * 60 * min, 'main.recent.time.yesterday', undefined],
    [30 * 60 * min, 'main.recent.time.yesterday', undefined],
    [48 * 60 * min - 1, 'main.recent.time.yesterday', undefined],
    [50 * 60 * min, 'main.recent.time.daysAgo', 2],
    [-5 * min, 'main.recent.time.justNow', undefined],
  ])('%d ms ago → %s %s', (ago, key, n) => {
    const r = relativeTime(now, now - ago);
    expect(r.key).toBe(key);
    expect('n' in r ? r.n : undefined).toBe(n);
  });
});

describe('durations and file names', () => {
  it.each([
    [0, '0:00'],
    [499, '0:00'],
    [500, '0:01'],
    [59_400, '0:59'],
    [59_500, '1:00'],
    [754_000, '12:34'],
  ])('%d ms → %s', (ms, want) => expect(formatDurationMs(ms)).toBe(want));

  it.each([
    ['C:\\Users\\me\\Pictures\\Lumivane-20250101-101010.png', 'Lumivane-20250101-101010.png'],
    ['/home/me/Pictures/Lumivane-1.png', 'Lumivane-1.png'],
    ['/home/me/a\\b.png', 'b.png'],
    ['C:\\x/y.png', 'y.png'],
    ['plain.png', 'plain.png'],
    ['', ''],
    ['/dir/', ''],
  ])('%s → %s', (p, want) => expect(baseName(p)).toBe(want));
});

describe('key combinations', () => {
  it.each([
    ['Win+Shift+s', 'shift+meta+s'],
    ['Ctrl + Alt + C', 'ctrl+alt+c'],
    ['', ''],
    ['control+option+K', 'ctrl+alt+k'],
    ['cmd+a+b', 'meta+b'],
    ['super+1', 'meta+1'],
    ['shift++ctrl', 'ctrl+shift'],
    ['Command+Shift+Alt+Ctrl+X', 'ctrl+alt+shift+meta+x'],
  ])('normalise %j → %j', (text, want) => expect(normalizeCombo(text)).toBe(want));

  it.each([
    [{ code: 'Digit1', key: '!', shiftKey: true }, 'shift+1'],
    [{ code: 'KeyQ', key: 'œ', altKey: true }, 'alt+q'],
    [{ code: 'KeyA', key: 'ㅁ' }, 'a'],
    [{ code: 'Slash', key: '?', shiftKey: true }, 'shift+?'],
    [{ code: 'Escape', key: 'Escape' }, ''],
    [{ code: 'ControlLeft', key: 'Control', ctrlKey: true }, 'ctrl'],
    [{ code: 'KeyW', key: 'w', ctrlKey: true, metaKey: true }, 'ctrl+meta+w'],
  ])('event %j → %j', (e, want) => expect(comboFromEvent(e)).toBe(want));

  it.each([
    ['ctrl+alt+c', 'Ctrl+Alt+C'],
    ['shift+meta+s', 'Shift+Meta+S'],
    ['r', 'R'],
    ['', '없음'],
  ])('display %j → %j', (n, want) => expect(displayCombo(n)).toBe(want));

  it('tool keys from settings keep defaults for non-text entries', () => {
    const map = toolKeysFromSettings({ rect: 'Shift+R', pen: '  ', arrow: 5, text: null, blur: 'B' });
    expect(map).toEqual({ ...DEFAULT_TOOL_KEYS, rect: 'shift+r', pen: '', blur: 'b' });
    expect(toolKeysFromSettings(undefined)).toEqual(DEFAULT_TOOL_KEYS);
    expect(toolKeysFromSettings('nope')).toEqual(DEFAULT_TOOL_KEYS);
  });

  it('reverse map: later tool wins, tools without keys are skipped', () => {
    const rev = reverseToolMap({ ...DEFAULT_TOOL_KEYS, rect: 'x', highlight: 'x', pen: '' });
    expect(rev.get('x')).toBe('highlight');
    expect([...rev.values()]).not.toContain('pen');
    expect(rev.get('o')).toBe('circle');
  });
});

describe('keys aimed at text fields', () => {
  const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, ...extra });
  it.each([
    [el('INPUT', { type: 'text' }), true],
    [el('INPUT', { type: '' }), true],
    [el('INPUT', { type: 'number' }), true],
    [el('INPUT', { type: 'checkbox' }), false],
    [el('INPUT', { type: 'range' }), false],
    [el('TEXTAREA'), true],
    [el('DIV', { isContentEditable: true }), true],
    [el('DIV'), false],
    [el('BUTTON'), false],
    [el('SELECT'), false],
    [null, false],
  ])('%j is a text field: %s', (target, want) => {
    expect(isTextEntryTarget(target as unknown as EventTarget)).toBe(want);
  });

  it('a key in a field is the field\'s; Esc leaves the field and is used up', () => {
    let blurred = 0, prevented = 0;
    const field = { tagName: 'INPUT', type: 'text', blur: () => blurred++ };
    const ev = (key: string, target: unknown) => ({ key, target: target as EventTarget, preventDefault: () => prevented++ });
    expect(textFieldKey(ev('a', field))).toBe('field');
    expect(textFieldKey(ev('Enter', field))).toBe('field');
    expect([blurred, prevented]).toEqual([0, 0]);
    expect(textFieldKey(ev('Escape', field))).toBe('left');
    expect([blurred, prevented]).toEqual([1, 1]);
    expect(textFieldKey(ev('Escape', { tagName: 'CANVAS' }))).toBe('none');
  });
});
