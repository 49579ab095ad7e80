// What every window's view is rendered within. The build renders the main window's first frame
// with the same tree, so the page can take that frame over as its own first render.
import { StrictMode, useEffect, type ReactNode } from 'react';
import type { i18n as I18n } from 'i18next';
import { I18nextProvider } from 'react-i18next';
import { whenFirstPaintFree } from './shell/firstPaint';

/**
 * Two animation frames after the first commit (or after the commit that lets go of the view's
 * hold on it), the view's first frame has been painted.
 */
function FirstPaint({ onPainted, children }: { onPainted: () => void; children: ReactNode }) {
  useEffect(() => {
    let gone = false;
    let r1 = 0;
    let r2 = 0;
    // The view's own effects ran before this one: a hold it takes at its first commit counts.
    whenFirstPaintFree(() => {
      if (gone) return;
      r1 = requestAnimationFrame(() => {
        r2 = requestAnimationFrame(() => onPainted());
      });
    });
    return () => {
      gone = true;
      cancelAnimationFrame(r1);
      cancelAnimationFrame(r2);
    };
  }, [onPainted]);
  return children;
}

export function PageTree({ i18n, onPainted, children }: { i18n: I18n; onPainted: () => void; children: ReactNode }) {
  return (
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <FirstPaint onPainted={onPainted}>{children}</FirstPaint>
      </I18nextProvider>
    </StrictMode>
  );
}
