import type { ComponentType } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { followLanguageSetting, initI18n, type Lang } from './i18n';
import { subscribe } from './shell/host';
import { takePaintedMark } from './shell/painted';
import { currentTheme } from './shell/theme';
import { viewForSearch } from './mode';
import { PageTree } from './pageTree';
import { FIRST_FRAME_ATTR, frameKey } from './firstFrame/show';
import { VIEWS } from './views/registry';
import './styles/base.css';
import './styles/shell.css';
import './styles/main.css';
import './styles/small.css';

// Installs window.lumivane before any view runs.
import './bridge';

// The native side waits for this before it loads other windows' pages beside this one.
const markPainted = takePaintedMark();

const i18n = initI18n();
followLanguageSetting((event, handler) => subscribe(event, handler), i18n);
const mode = viewForSearch(window.location.search);
document.documentElement.setAttribute('data-mode', mode);

// Each view is a chunk of its own: this window loads only the one it shows.
VIEWS[mode]()
  .then((View: ComponentType) => {
    const root = document.getElementById('root')!;
    const tree = (
      <PageTree i18n={i18n} onPainted={markPainted}>
        <View />
      </PageTree>
    );
    // The main window's HTML carries its first frame (firstFrame/): taken over as this render's
    // own when it is the one this render makes, in this language and theme.
    if (root.getAttribute(FIRST_FRAME_ATTR) === frameKey(i18n.language as Lang, currentTheme())) {
      hydrateRoot(root, tree);
    } else {
      root.replaceChildren();
      createRoot(root).render(tree);
    }
  })
  .catch((e: unknown) => {
    console.error(`[page] view ${mode} failed to load`, e);
    markPainted();
  });
