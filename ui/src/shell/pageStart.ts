// How a window's page starts. The built HTML names no module script: a small inline script
// ahead of the style sheet fetches this window's view early (preloadView), and one at the end
// of the body starts the page (startPage). The main window's first frame comes with the HTML;
// its scripts are fetched only once the document has loaded, so the engine lays the frame out
// and paints it before it compiles any of them (compiling them first held the frame back).
import { viewForSearch, type Mode } from '../mode';
import { announcePainted } from './painted';

/** The build's chunks, named within their folder: the entry and each view's own modules. */
export interface PageChunks {
  dir: string;
  entry: string;
  views: Partial<Record<Mode, readonly string[]>>;
}

function preload(chunks: PageChunks, files: readonly string[], doc: Document): void {
  for (const f of files) {
    const link = doc.createElement('link');
    link.rel = 'modulepreload';
    link.crossOrigin = '';
    link.href = `${chunks.dir}${f}`;
    doc.head.appendChild(link);
  }
}

function viewFiles(chunks: PageChunks, mode: Mode): readonly string[] {
  return chunks.views[mode] ?? chunks.views.main ?? [];
}

/** Ahead of the style sheet: every window but the main one fetches its entry and view at once. */
export function preloadView(chunks: PageChunks, w: Window = window): void {
  const mode = viewForSearch(w.location.search);
  if (mode === 'main') return;
  preload(chunks, [chunks.entry, ...viewFiles(chunks, mode)], w.document);
}

/**
 * At the end of the body: runs the page's entry, in the main window once the document has
 * loaded. The paint promise is made here, so the native side never finds the document loaded
 * before it; a page whose scripts cannot load settles it, as a page that fails does.
 */
export function startPage(
  chunks: PageChunks,
  w: Window = window,
  load: (url: string) => Promise<unknown> = (url) => import(/* @vite-ignore */ url),
): void {
  announcePainted(w);
  const mode = viewForSearch(w.location.search);
  const start = () => {
    load(`${chunks.dir}${chunks.entry}`).catch((e: unknown) => {
      console.error("[page] the page's scripts did not load", e);
      w.__lumivaneMarkPainted?.();
    });
    // The view's chunks arrive while the entry is compiled, not once it asks for them.
    if (mode === 'main') preload(chunks, viewFiles(chunks, mode), w.document);
  };
  if (mode !== 'main' || w.document.readyState === 'complete') start();
  else w.addEventListener('load', start, { once: true });
}
