// The fonts of the text tool as this desktop has them. The list names the five fonts of the
// tool where they are installed, and in place of each that is not the font the desktop draws
// it with (its own choice for that name; for the Korean one, one with Korean glyphs). A text
// keeps the family it was made with; one of the five is drawn in its installed stand-in, so
// a text made elsewhere shows in a font of its kind rather than in the page's default.
import { command } from '../shell/commands';
import { FONTS } from './common';

/** The language each of the five is for, where it is for one. */
const LANG: Readonly<Record<string, string>> = { '맑은 고딕': 'ko' };

let standIns = new Map<string, string>();
let offered: readonly string[] = FONTS;
let asked: Promise<readonly string[]> | null = null;
const listeners = new Set<() => void>();

/** Asks the desktop once per page; until it answers (or when it cannot) the five are offered as named. */
export function loadFonts(): Promise<readonly string[]> {
  asked ??= Promise.all(
    FONTS.map((f) =>
      command('installed_font_family', LANG[f] ? { family: f, lang: LANG[f] } : { family: f }).then(
        (v) => (typeof v === 'string' && v !== '' ? v : f),
        () => f,
      ),
    ),
  ).then((families) => {
    standIns = new Map(FONTS.map((f, i) => [f, families[i]]));
    offered = [...new Set(families)];
    for (const l of listeners) l();
    return offered;
  });
  return asked;
}

/** The families the text tool offers. */
export function offeredFonts(): readonly string[] {
  return offered;
}

/** The installed family that draws text of family `name`. */
export function fontFamilyFor(name: string): string {
  return standIns.get(name) ?? name;
}

/** Called once the desktop's answer has come. */
export function onFontsLoaded(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
