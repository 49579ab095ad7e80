// Work that announcements ask for, done at most once a period however many arrive: the first
// runs it at once, the rest of the period's run it once at its end.

export interface GatherTimers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const browserTimers: GatherTimers = {
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Gathered {
  (): void;
  /** Drops a run still due (the caller is gone). */
  cancel(): void;
}

export function gathered(run: () => void, periodMs: number, timers: GatherTimers = browserTimers): Gathered {
  let timer: unknown = null;
  let due = false;
  const endPeriod = () => {
    timer = null;
    if (!due) return;
    due = false;
    run();
    timer = timers.setTimer(endPeriod, periodMs);
  };
  const call = (() => {
    if (timer !== null) {
      due = true;
      return;
    }
    run();
    timer = timers.setTimer(endPeriod, periodMs);
  }) as Gathered;
  call.cancel = () => {
    if (timer !== null) timers.clearTimer(timer);
    timer = null;
    due = false;
  };
  return call;
}

/** The period of the lists and statuses other windows read again when entries are announced. */
export const ANNOUNCED_RELOAD_MS = 1_000;
