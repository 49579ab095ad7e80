import { describe, expect, it } from 'vitest';
import { createI18n } from '../../i18n';
import { toastMessage } from './toastModel';

const tr = (lang: 'ko' | 'en') => {
  const i18n = createI18n(lang);
  return { t: (k: string, v?: Record<string, string>) => String(i18n.t(k as never, v as never)), exists: (k: string) => i18n.exists(k) };
};

describe('toast message', () => {
  it.each([
    [{ kind: 'copy', path: '' }, 'copy', 'Copied'],
    [{ kind: 'error', path: 'E_CAPTURE_BUSY' }, 'error', 'A capture is already in progress.'],
    [{ kind: 'error', path: 'disk full' }, 'error', 'disk full'],
    [{ kind: 'error', path: 'E_NOT_A_CODE_WE_KNOW' }, 'error', 'E_NOT_A_CODE_WE_KNOW'],
    [{ kind: 'error', path: '' }, 'error', 'Save failed'],
    [{ kind: 'error', path: 'E_SAVE_FAILED_ON_CLIPBOARD' }, 'error', 'Not saved. Copied to the clipboard.'],
    [{ kind: 'saved', path: '/home/me/Pictures/Lumivane-20250101-120000.png' }, 'saved', 'Capture complete — Lumivane-20250101-120000.png'],
    [{ kind: 'save', path: 'C:\\Users\\me\\Pictures\\a b.png' }, 'saved', 'Capture complete — a b.png'],
    [{ kind: 'anything', path: 'plain.png' }, 'saved', 'Capture complete — plain.png'],
    [
      { kind: 'save_unverified', path: '/home/me/Pictures/long.png' },
      'saved',
      'Saved long.png, but some joins could not be checked: lines may be missing or repeated',
    ],
    [{ kind: 'library_pending', path: '/p/Lumivane-1.png' }, 'error', 'Saved, but not yet in the library: it is filed once the library can take it.'],
    [
      { kind: 'library_rebuilt', path: '/d/index.db.damaged-20250101-120000' },
      'error',
      'The library database was damaged: kept as index.db.damaged-20250101-120000, a new one made from your files.',
    ],
    [
      { kind: 'library_unsaved', path: '' },
      'error',
      'Not saved yet: the library cannot take this capture now. It waits in memory until it can, and is lost if you quit first.',
    ],
    [
      { kind: 'library_off', path: '/d/index.db.damaged-20250101-120000' },
      'error',
      'The library database was damaged: kept as index.db.damaged-20250101-120000. No new one could be made, so captures are not filed for now.',
    ],
  ])('%j', (data, kind, text) => {
    const m = toastMessage(data, tr('en'));
    expect(m.kind).toBe(kind);
    expect(m.text).toBe(text);
  });

  // Every library notice has its own text in both languages, none of them "complete".
  it.each(['ko', 'en'] as const)('says what the library could not do in %s', (lang) => {
    const texts = ['library_pending', 'library_unsaved', 'library_rebuilt', 'library_off'].map(
      (kind) => toastMessage({ kind, path: '/d/index.db.damaged-1' }, tr(lang)).text,
    );
    expect(new Set(texts).size).toBe(4);
    for (const t of texts) expect(t).not.toMatch(/complete|완료|toast\./);
  });

  it('keeps the full path for the folder button', () => {
    const m = toastMessage({ kind: 'saved', path: '/a/b/c.png' }, tr('ko'));
    expect(m).toEqual({ kind: 'saved', path: '/a/b/c.png', filename: 'c.png', text: '캡처 완료 — c.png' });
  });
});
