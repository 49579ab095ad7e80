// window.__lumivanePainted settles once the window's view is on screen (or could not be
// loaded). The native side reads it when the document reports loaded, which WebKit can do
// before the page's module scripts have run; a window whose HTML script makes it early (the
// main window, firstFrame/show.ts) is then waited for too, not taken as painted.

declare global {
  interface Window {
    /** Settles once the window's view is on screen (or could not be loaded). */
    __lumivanePainted?: Promise<void>;
    /** Settles __lumivanePainted; kept only until the page takes it. */
    __lumivaneMarkPainted?: () => void;
  }
}

/** Makes window.__lumivanePainted, unless there is one already. */
export function announcePainted(w: Window = window): void {
  if (w.__lumivanePainted) return;
  w.__lumivanePainted = new Promise<void>((resolve) => {
    w.__lumivaneMarkPainted = resolve;
  });
}

/** The function that settles window.__lumivanePainted, whoever made it. */
export function takePaintedMark(w: Window = window): () => void {
  announcePainted(w);
  const mark = w.__lumivaneMarkPainted ?? (() => {});
  delete w.__lumivaneMarkPainted;
  return mark;
}
