import { describe, expect, it } from 'vitest';
import {
  bounds, handleCursor, handles, hit, makeBlur, makeBox, makeNumber, makeSeg, makeStroke, makeText, move, normalize,
  parseInitialAnns, resize, serializeList, snap45, squareConstraint, topHit, type Annotation, type TextMeasurer,
} from './model';

// Half the font size per character: easy to reason about.
const m: TextMeasurer = { width: (t, size) => t.length * size * 0.5 };

const rect = (x: number, y: number, w: number, h: number, fill = false) => makeBox('r', '#e74c3c', 3, 'rect', x, y, w, h, fill);
const circ = (x: number, y: number, w: number, h: number, fill = false) => makeBox('c', '#e74c3c', 3, 'circle', x, y, w, h, fill);
const line = (x1: number, y1: number, x2: number, y2: number, sw = 3) => makeSeg('l', '#e74c3c', sw, 'line', x1, y1, x2, y2);
const pen = (pts: [number, number][]) => makeStroke('p', '#e74c3c', 3, 'pen', pts);
const text = (x: number, y: number, t: string, size = 22) => makeText('t', '#e74c3c', 3, x, y, t, size);
const num = (x: number, y: number, r = 18) => makeNumber('n', '#e74c3c', 3, x, y, 1, r);
const blur = (x: number, y: number, w: number, h: number) => makeBlur('b', '#e74c3c', 3, x, y, w, h, 16);

describe('bounds', () => {
  it.each<[string, Annotation, object]>([
    ['rect', rect(10, 20, 30, 40), { x: 10, y: 20, w: 30, h: 40 }],
    ['negative rect', rect(40, 60, -30, -40), { x: 10, y: 20, w: 30, h: 40 }],
    ['blur towards upper left', blur(50, 50, -20, -10), { x: 30, y: 40, w: 20, h: 10 }],
    ['segment', line(50, 10, 10, 40), { x: 10, y: 10, w: 40, h: 30 }],
    ['pen', pen([[5, 5], [15, 2], [9, 12]]), { x: 5, y: 2, w: 10, h: 10 }],
    ['empty pen', pen([]), { x: 0, y: 0, w: 0, h: 0 }],
    ['text widest line', text(10, 100, 'ab\nabcd', 20), { x: 10, y: 90, w: 40, h: 40 }],
    ['short text uses 0.6 × size', text(10, 100, 'a', 20), { x: 10, y: 90, w: 12, h: 20 }],
    ['number', num(50, 50, 18), { x: 32, y: 32, w: 36, h: 36 }],
  ])('%s', (_n, a, want) => {
    expect(bounds(a, m)).toEqual(want);
  });

  it('measures text without bold whatever the width', () => {
    const seen: string[] = [];
    const rec: TextMeasurer = { width: (t, size, font) => (seen.push(`${t}|${size}|${font}`), 10) };
    bounds(makeText('t', '#000000', 12, 0, 0, 'x', 40, 'Arial'), rec);
    expect(seen).toEqual(['x|40|Arial']);
  });
});

describe('hit', () => {
  it.each<[string, Annotation, number, number, boolean]>([
    ['outside the grown bounds', rect(100, 100, 100, 100), 91, 150, false],
    ['on the grown edge', rect(100, 100, 100, 100), 92, 150, true],
    ['unfilled rect middle lets clicks through', rect(100, 100, 100, 100), 150, 150, false],
    ['unfilled rect just inside the band', rect(100, 100, 100, 100), 108, 150, true],
    ['unfilled rect 9 px inside', rect(100, 100, 100, 100), 109, 150, false],
    ['filled rect middle', rect(100, 100, 100, 100, true), 150, 150, true],
    ['negative rect outline', rect(200, 200, -100, -100), 101, 150, true],
    ['unfilled circle centre', circ(0, 0, 100, 100), 50, 50, false],
    ['unfilled circle ring', circ(0, 0, 100, 100), 50, 5, true],
    ['unfilled circle bounds corner (outside ring)', circ(0, 0, 100, 100), 2, 2, true],
    ['thin circle is hit anywhere', circ(0, 0, 100, 14), 50, 7, true],
    ['filled circle centre', circ(0, 0, 100, 100, true), 50, 50, true],
    // Diagonal, so the grown bounds do not cut first: distance 9.4 <= 8 + 1.5.
    ['diagonal line within T + sw/2', line(0, 0, 100, 100), 50 + 9.4 / Math.SQRT2, 50 - 9.4 / Math.SQRT2, true],
    ['diagonal line beyond T + sw/2', line(0, 0, 100, 100), 50 + 9.6 / Math.SQRT2, 50 - 9.6 / Math.SQRT2, false],
    ['horizontal line: the grown bounds cut first', line(0, 0, 100, 0), 50, 8.5, false],
    ['line past its end, clamped projection', line(0, 0, 100, 0), 107, 0, true],
    ['zero-length line', line(10, 10, 10, 10), 16, 16, true],
    ['one-point pen inside grown zero bounds', pen([[50, 50]]), 57, 43, true],
    ['one-point pen outside', pen([[50, 50]]), 59, 50, false],
    ['text box', text(10, 100, 'abc', 20), 30, 105, true],
    ['number', num(50, 50), 30, 30, true],
  ])('%s', (_n, a, x, y, want) => {
    expect(hit(a, x, y, m)).toBe(want);
  });

  it('takes a line width of 2 when absent', () => {
    const l = { ...line(0, 0, 100, 100) } as Record<string, unknown>;
    delete l.sw;
    const at = (d: number) => hit(l as unknown as Annotation, 50 + d / Math.SQRT2, 50 - d / Math.SQRT2, m);
    expect(at(8.9)).toBe(true);
    expect(at(9.1)).toBe(false);
  });

  it('the last hit wins', () => {
    const a = { ...rect(0, 0, 100, 100, true), id: 'a' };
    const b = { ...rect(50, 50, 100, 100, true), id: 'b' };
    expect(topHit([a, b], 75, 75, m)?.id).toBe('b');
    expect(topHit([a, b], 10, 10, m)?.id).toBe('a');
    expect(topHit([a, b], 300, 300, m)).toBeNull();
  });
});

describe('handles and cursors', () => {
  it('boxes have eight handles on the normalised box', () => {
    expect(handles(rect(100, 100, -100, -50), m)).toEqual([
      { id: 'nw', x: 0, y: 50 }, { id: 'n', x: 50, y: 50 }, { id: 'ne', x: 100, y: 50 },
      { id: 'w', x: 0, y: 75 }, { id: 'e', x: 100, y: 75 },
      { id: 'sw', x: 0, y: 100 }, { id: 's', x: 50, y: 100 }, { id: 'se', x: 100, y: 100 },
    ]);
  });
  it.each<[string, Annotation, string[]]>([
    ['segment', line(1, 2, 3, 4), ['p1', 'p2']],
    ['text', text(0, 0, 'a'), ['nw', 'ne', 'sw', 'se']],
    ['number', num(0, 0), ['nw', 'ne', 'sw', 'se']],
    ['pen', pen([[0, 0], [5, 5]]), []],
  ])('%s', (_n, a, ids) => {
    expect(handles(a, m).map((h) => h.id)).toEqual(ids);
  });
  it.each([
    ['p1', 'nwse-resize'], ['p2', 'nwse-resize'], ['nw', 'nwse-resize'], ['se', 'nwse-resize'],
    ['ne', 'nesw-resize'], ['sw', 'nesw-resize'], ['n', 'ns-resize'], ['s', 'ns-resize'],
    ['e', 'ew-resize'], ['w', 'ew-resize'], ['x', 'crosshair'],
  ])('%s -> %s', (id, c) => expect(handleCursor(id)).toBe(c));
});

describe('resize', () => {
  it.each<[string, Annotation, string, number, number, object]>([
    ['rect e', rect(10, 10, 100, 50), 'e', 20, 99, { x: 10, y: 10, w: 120, h: 50 }],
    ['rect nw', rect(10, 10, 100, 50), 'nw', 5, 5, { x: 15, y: 15, w: 95, h: 45 }],
    ['rect past opposite edge keeps negative size', rect(10, 10, 100, 50), 'e', -150, 0, { x: 10, y: 10, w: -50, h: 50 }],
    // A box stored negative: the handle drawn on the west edge moves the west edge.
    ['negative rect w moves the drawn west edge', rect(110, 60, -100, -50), 'w', 10, 0, { x: 20, y: 10, w: 90, h: 50 }],
    ['negative rect s moves the drawn south edge', rect(110, 60, -100, -50), 's', 0, 10, { x: 10, y: 10, w: 100, h: 60 }],
    ['blur sw', blur(0, 0, 40, 40), 'sw', -10, 10, { x: -10, y: 0, w: 50, h: 50 }],
  ])('%s', (_n, a, id, dx, dy, want) => {
    expect(resize(a, id, dx, dy)).toMatchObject(want);
  });

  it('number keeps a radius of at least 6 and re-centres', () => {
    expect(resize(num(50, 50, 18), 'se', -33, -33)).toMatchObject({ r: 6 });
    expect(resize(num(50, 50, 18), 'se', 10, 4)).toMatchObject({ x: 55, y: 52, r: 20 });
  });
  it('segments move one end point', () => {
    expect(resize(line(0, 0, 10, 10), 'p1', 2, 3)).toMatchObject({ x1: 2, y1: 3, x2: 10, y2: 10 });
    expect(resize(line(0, 0, 10, 10), 'p2', 2, 3)).toMatchObject({ x1: 0, y1: 0, x2: 12, y2: 13 });
  });
  it.each([
    ['se', 10, 32], ['sw', 10, 32], ['ne', 10, 12], ['nw', 10, 12], ['se', 500, 96], ['nw', 500, 8],
  ])('text %s dy %d -> size %d, position fixed', (id, dy, size) => {
    expect(resize(text(10, 20, 'a', 22), id, 7, dy)).toMatchObject({ x: 10, y: 20, size });
  });
  it('strokes are unchanged', () => {
    const p = pen([[0, 0], [1, 1]]);
    expect(resize(p, 'se', 5, 5)).toBe(p);
  });
  it('never changes its input', () => {
    const r = rect(0, 0, 10, 10);
    resize(r, 'se', 5, 5);
    expect(r).toEqual(rect(0, 0, 10, 10));
  });
});

describe('move and normalize', () => {
  it.each<[string, Annotation, object]>([
    ['rect', rect(1, 2, 3, 4), { x: 6, y: -1 }],
    ['segment', line(1, 2, 3, 4), { x1: 6, y1: -1, x2: 8, y2: 1 }],
    ['pen', pen([[1, 2], [3, 4]]), { pts: [[6, -1], [8, 1]] }],
    ['text', text(1, 2, 'a'), { x: 6, y: -1 }],
    ['number', num(1, 2), { x: 6, y: -1 }],
  ])('%s', (_n, a, want) => expect(move(a, 5, -3)).toMatchObject(want));

  it('normalises boxes only', () => {
    expect(normalize(rect(10, 10, -5, -6))).toMatchObject({ x: 5, y: 4, w: 5, h: 6 });
    expect(normalize(blur(10, 10, -5, 6))).toMatchObject({ x: 5, y: 10, w: 5, h: 6 });
    const l = line(10, 10, 0, 0);
    expect(normalize(l)).toBe(l);
  });
});

describe('constraints', () => {
  it.each([
    [10, 4, { w: 10, h: 10 }], [-3, 8, { w: -8, h: 8 }], [-5, -2, { w: -5, h: -5 }], [0, -6, { w: 6, h: -6 }],
  ])('square %d,%d', (dw, dh, want) => expect(squareConstraint(dw, dh)).toEqual(want));

  it.each([
    [100, 10, 100, 0], [0, 100, 0, 100], [100, 90, 95, 95], [-100, 5, -100, 0],
  ])('45° %d,%d', (px, py, ex, ey) => {
    const e = snap45(0, 0, px, py);
    expect(e.x).toBeCloseTo(ex, 6);
    expect(e.y).toBeCloseTo(ey, 6);
  });
  it('within 1 px of the start the end is the pointer', () => {
    expect(snap45(10, 10, 10.5, 10.3)).toEqual({ x: 10.5, y: 10.3 });
  });
});

describe('serialised form', () => {
  it('keeps the field order per type', () => {
    const list: Annotation[] = [
      rect(1, 2, 3, 4), blur(1, 2, 3, 4), line(1, 2, 3, 4), pen([[1, 2]]), text(1, 2, 'hi'), makeText('u', '#000000', 3, 1, 2, 'f', 22, 'Arial'), num(1, 2),
    ];
    const keys = (JSON.parse(serializeList(list)) as object[]).map((o) => Object.keys(o).join(','));
    expect(keys).toEqual([
      'id,color,sw,t,x,y,w,h,fill',
      'id,color,sw,t,x,y,w,h,intensity',
      'id,color,sw,t,x1,y1,x2,y2',
      'id,color,sw,t,pts',
      'id,color,sw,t,x,y,text,size',
      'id,color,sw,t,x,y,text,size,font',
      'id,color,sw,t,x,y,n,r',
    ]);
  });
  it('keeps the order after a move (spread keeps insertion order)', () => {
    expect(Object.keys(move(rect(1, 2, 3, 4), 1, 1))).toEqual(['id', 'color', 'sw', 't', 'x', 'y', 'w', 'h', 'fill']);
  });
  it('round-trips through the validated reader', () => {
    const list: Annotation[] = [rect(1, 2, 3, 4), blur(5, 6, 7, 8), { ...line(1, 2, 3, 4), id: 'l2' }, pen([[1, 2], [3, 4]]), text(1, 2, 'a\nb'), num(3, 4)];
    const r = parseInitialAnns(serializeList(list));
    expect(r).toEqual({ list, failed: false, dropped: 0 });
    expect(serializeList(r.list)).toBe(serializeList(list));
  });
});

describe('validated reading', () => {
  const ok = { id: 'a', color: '#e74c3c', sw: 3, t: 'rect', x: 1, y: 2, w: 3, h: 4, fill: false };
  it.each<[string, string, number, number]>([
    ['empty array', '[]', 0, 0],
    ['not JSON', 'nope{', 0, 0],
    ['an object', '{"a":1}', 0, 0],
    ['one good entry', JSON.stringify([ok]), 1, 0],
    ['unknown type', JSON.stringify([ok, { ...ok, id: 'b', t: 'star' }]), 1, 1],
    ['infinite-ish number as string', JSON.stringify([{ ...ok, x: '1' }]), 0, 1],
    ['bad colour', JSON.stringify([{ ...ok, color: 'red' }]), 0, 1],
    ['short colour', JSON.stringify([{ ...ok, color: '#fff' }]), 0, 1],
    ['text not a string', JSON.stringify([{ id: 't', color: '#000000', sw: 3, t: 'text', x: 0, y: 0, text: 5, size: 22 }]), 0, 1],
    ['pen point not a pair', JSON.stringify([{ id: 'p', color: '#000000', sw: 3, t: 'pen', pts: [[1, 2, 3]] }]), 0, 1],
    ['too many points', JSON.stringify([{ id: 'p', color: '#000000', sw: 3, t: 'pen', pts: Array.from({ length: 100001 }, () => [0, 0]) }]), 0, 1],
    ['null entry', JSON.stringify([null, ok]), 1, 1],
  ])('%s', (_n, text, kept, dropped) => {
    const r = parseInitialAnns(text);
    expect(r.list.length).toBe(kept);
    expect(r.dropped).toBe(dropped);
  });
  it('reports a wholly bad text as failed', () => {
    expect(parseInitialAnns('nope{').failed).toBe(true);
    expect(parseInitialAnns('{}').failed).toBe(true);
    expect(parseInitialAnns('[]').failed).toBe(false);
    expect(parseInitialAnns(null).failed).toBe(false);
  });
  it('clamps widths outside the set and snaps blur levels', () => {
    const r = parseInitialAnns(JSON.stringify([{ ...ok, sw: 40 }, { ...ok, id: 'z', sw: 0.2 }, { id: 'b', color: '#000000', sw: 4, t: 'blur', x: 0, y: 0, w: 5, h: 5, intensity: 20 }]));
    expect(r.list.map((a) => a.sw)).toEqual([12, 1, 4]);
    expect(r.list[2]).toMatchObject({ intensity: 16 });
  });
  it('drops unknown fields, restores the field order and renews duplicate ids', () => {
    const r = parseInitialAnns(JSON.stringify([{ fill: true, h: 4, w: 3, y: 2, x: 1, t: 'rect', sw: 3, color: '#E74C3C', id: 'a', evil: 1 }, ok]));
    expect(Object.keys(r.list[0])).toEqual(['id', 'color', 'sw', 't', 'x', 'y', 'w', 'h', 'fill']);
    expect(r.list[0].color).toBe('#E74C3C');
    expect(r.list[1].id).not.toBe('a');
  });
});
