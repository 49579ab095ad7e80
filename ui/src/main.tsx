import { StrictMode, useEffect, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { followLanguageSetting, initI18n } from './i18n';
import { subscribe } from './shell/host';
import { whenFirstPaintFree } from './shell/firstPaint';
import { viewForSearch } from './mode';
import { VIEWS } from './views/registry';
import './styles/base.css';
import './styles/shell.css';
import './styles/main.css';
import './styles/small.css';

// Installs window.lumivane before any view runs.
import './bridge';

declare global {
  interface Window {
    /** Settles once the window's view is on screen (or could not be loaded). */
    __lumivanePainted?: Promise<void>;
  }
}

let markPainted: () => void = () => {};
// The native side waits for this before it loads other windows' pages beside this one.
window.__lumivanePainted = new Promise<void>((resolve) => {
  markPainted = resolve;
});

/**
 * Two animation frames after the first commit (or after the commit that lets go of the view's
 * hold on it), the view's first frame has been painted.
 */
function FirstPaint({ children }: { children: React.ReactNode }) {
  useEffect(() => {
    let gone = false;
    let r1 = 0;
    let r2 = 0;
    // The view's own effects ran before this one: a hold it takes at its first commit counts.
    whenFirstPaintFree(() => {
      if (gone) return;
      r1 = requestAnimationFrame(() => {
        r2 = requestAnimationFrame(() => markPainted());
      });
    });
    return () => {
      gone = true;
      cancelAnimationFrame(r1);
      cancelAnimationFrame(r2);
    };
  }, []);
  return children;
}

const i18n = initI18n();
followLanguageSetting((event, handler) => subscribe(event, handler), i18n);
const mode = viewForSearch(window.location.search);
document.documentElement.setAttribute('data-mode', mode);

// Each view is a chunk of its own: this window loads only the one it shows.
VIEWS[mode]()
  .then((View: ComponentType) => {
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <I18nextProvider i18n={i18n}>
          <FirstPaint>
            <View />
          </FirstPaint>
        </I18nextProvider>
      </StrictMode>,
    );
  })
  .catch((e: unknown) => {
    console.error(`[page] view ${mode} failed to load`, e);
    markPainted();
  });
