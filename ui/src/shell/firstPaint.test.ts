import { describe, expect, it } from 'vitest';
import { holdFirstPaint, whenFirstPaintFree } from './firstPaint';

describe('first-paint holds', () => {
  it('nothing held: at once', () => {
    let ran = 0;
    whenFirstPaintFree(() => ran++);
    expect(ran).toBe(1);
  });

  it('waits for the last of several holds, each let go once', () => {
    const a = holdFirstPaint();
    const b = holdFirstPaint();
    let ran = 0;
    whenFirstPaintFree(() => ran++);
    a();
    a();
    expect(ran).toBe(0);
    b();
    expect(ran).toBe(1);
    b();
    expect(ran).toBe(1);
    whenFirstPaintFree(() => ran++);
    expect(ran).toBe(2);
  });
});
