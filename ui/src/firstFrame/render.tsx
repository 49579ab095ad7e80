// Renders the main window's first frame to markup at page-build time (in Node, run by the
// build): what the main view shows on its first client render, before any native answer,
// in every language and theme the page can start in.
import { renderToString } from 'react-dom/server';
import { createI18n, SUPPORTED_LANGS } from '../i18n';
import { PageTree } from '../pageTree';
import type { AppliedTheme } from '../shell/theme';
import { MainPage } from '../views/main/MainPage';
import { frameKey } from './show';

const THEMES: readonly AppliedTheme[] = ['light', 'dark'];

/** The first render reads the theme off the document, where the head script put it. */
function withDocumentTheme<T>(theme: AppliedTheme, fn: () => T): T {
  const g = globalThis as { document?: unknown };
  const saved = g.document;
  g.document = { documentElement: { getAttribute: (name: string) => (name === 'data-theme' ? theme : null) } };
  try {
    return fn();
  } finally {
    g.document = saved;
  }
}

/** Frame key (show.ts) → the root's markup. */
export function renderFirstFrames(): Record<string, string> {
  const frames: Record<string, string> = {};
  for (const lang of SUPPORTED_LANGS) {
    for (const theme of THEMES) {
      frames[frameKey(lang, theme)] = withDocumentTheme(theme, () =>
        renderToString(
          <PageTree i18n={createI18n(lang)} onPainted={() => {}}>
            <MainPage />
          </PageTree>,
        ),
      );
    }
  }
  return frames;
}
