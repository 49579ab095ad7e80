import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { initI18n } from './i18n';
import { viewForSearch } from './mode';
import { VIEWS } from './views/registry';
import './styles/base.css';
import './styles/shell.css';
import './styles/main.css';
import './styles/small.css';

// Installs window.lumivane before any view runs.
import './bridge';

const i18n = initI18n();
const mode = viewForSearch(window.location.search);
const View = VIEWS[mode];
document.documentElement.setAttribute('data-mode', mode);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <View />
    </I18nextProvider>
  </StrictMode>,
);
