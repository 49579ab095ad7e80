// What a window's first-paint report waits for besides its view's first commit. A window
// shown only once its page has painted (a toast) would otherwise go on screen with a view
// that has nothing in it yet; such a view holds the report until its content is committed.

let holds = 0;
let waiting: (() => void)[] = [];

/** Holds the report; the returned function lets go of this hold (once, whatever the calls). */
export function holdFirstPaint(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    if (holds > 0) return;
    const run = waiting;
    waiting = [];
    for (const fn of run) fn();
  };
}

/** Runs `fn` now when nothing holds the report, else once the last hold is let go. */
export function whenFirstPaintFree(fn: () => void): void {
  if (holds === 0) fn();
  else waiting.push(fn);
}
