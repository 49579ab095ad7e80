// The main window's first frame, built with the page (render.tsx) into templates of the HTML
// itself and put in place by a small inline script ahead of any of the page's scripts; the
// page then takes it over (main.tsx). The choice of frame is the page's own: its view, its
// language, its theme.
import { browserLanguages, detectLanguage, localStore, type Lang } from '../i18n/detect';
import { viewForSearch } from '../mode';
import { currentTheme, type AppliedTheme } from '../shell/theme';

/** Names a frame: on its template, and on the root once the root holds it. */
export const FIRST_FRAME_ATTR = 'data-first-frame';

export function frameKey(lang: Lang, theme: AppliedTheme): string {
  return `${lang}-${theme}`;
}

/**
 * Moves the frame this window's page will render first into the root, in the main window
 * only, and drops the templates: every window's document is then as the page expects it.
 */
export function showFirstFrame(): void {
  const templates = document.querySelectorAll<HTMLTemplateElement>(`template[${FIRST_FRAME_ATTR}]`);
  const root = document.getElementById('root');
  if (root && viewForSearch(location.search) === 'main') {
    const key = frameKey(detectLanguage(localStore(), browserLanguages()), currentTheme());
    for (const t of templates) {
      if (t.getAttribute(FIRST_FRAME_ATTR) !== key) continue;
      root.appendChild(t.content);
      root.setAttribute(FIRST_FRAME_ATTR, key);
    }
  }
  for (const t of templates) t.remove();
}
