import { describe, expect, it } from 'vitest';
import { gathered } from './gather';

function clock() {
  let now = 0;
  const timers: { fn: () => void; at: number }[] = [];
  return {
    timers: {
      setTimer: (fn: () => void, ms: number) => {
        const t = { fn, at: now + ms };
        timers.push(t);
        return t;
      },
      clearTimer: (h: unknown) => {
        const i = timers.indexOf(h as (typeof timers)[number]);
        if (i >= 0) timers.splice(i, 1);
      },
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const next = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!next) break;
        now = next.at;
        timers.splice(timers.indexOf(next), 1);
        next.fn();
      }
      now = end;
    },
  };
}

describe('gathered', () => {
  it('runs the first call at once and a burst after it once at the end of the period', () => {
    const c = clock();
    let runs = 0;
    const g = gathered(() => runs++, 500, c.timers);
    g();
    expect(runs).toBe(1);
    for (let i = 0; i < 1000; i++) g();
    expect(runs).toBe(1);
    c.advance(499);
    expect(runs).toBe(1);
    c.advance(1);
    expect(runs).toBe(2);
    // Quiet afterwards: nothing more, and the next call runs at once again.
    c.advance(5000);
    expect(runs).toBe(2);
    g();
    expect(runs).toBe(3);
  });

  it('runs nothing more once cancelled', () => {
    const c = clock();
    let runs = 0;
    const g = gathered(() => runs++, 500, c.timers);
    g();
    g();
    g.cancel();
    c.advance(5000);
    expect(runs).toBe(1);
  });
});
