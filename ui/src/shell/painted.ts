// window.__lumivanePainted settles once the window's view is on screen (or could not be
// loaded). The native side reads it when the document reports loaded, which comes before the
// page's scripts have run; the HTML's own script makes it early (shell/pageStart.ts), so the
// window is waited for then, not taken as painted.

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
