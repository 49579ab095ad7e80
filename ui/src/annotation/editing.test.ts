import { describe, expect, it } from 'vitest';
import {
  EDITOR, INPLACE, currentList, initialState, reduce, textPreview, visibleList, workingList,
  type Deps, type EditEvent, type EditState, type Effect, type HostProfile, type RegionHook,
} from './editing';
import { makeBox, makeNumber, makeText, type Annotation, type TextMeasurer } from './model';
import type { ToolOptionsMap } from './toolOptions';

const m: TextMeasurer = { width: (t, size) => t.length * size * 0.5 };

function deps(opts: ToolOptionsMap = {}, region?: RegionHook): Deps {
  let n = 0;
  return { measurer: m, newId: () => `id${++n}`, toolOptions: () => opts, region };
}

function run(host: HostProfile, events: EditEvent[], start?: EditState, d: Deps = deps()) {
  let s = start ?? initialState();
  const effects: Effect[] = [];
  let handled = false;
  for (const e of events) {
    const r = reduce(s, e, host, d);
    s = r.state;
    effects.push(...r.effects);
    handled = r.handled;
  }
  return { s, effects, handled };
}

const down = (x: number, y: number, shift = false): EditEvent => ({ type: 'down', x, y, shift, button: 0 });
const mv = (x: number, y: number, shift = false): EditEvent => ({ type: 'move', x, y, shift });
const up = (x: number, y: number): EditEvent => ({ type: 'up', x, y });
const drag = (x0: number, y0: number, x1: number, y1: number, shift = false): EditEvent[] => [down(x0, y0, shift), mv(x1, y1, shift), up(x1, y1)];
const key = (k: string, code: string, mods: Partial<{ ctrl: boolean; alt: boolean; shift: boolean; meta: boolean }> = {}): EditEvent => ({
  type: 'key', key: k, code, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, shiftKey: !!mods.shift, metaKey: !!mods.meta,
});
const tool = (t: Annotation['t']): EditEvent => ({ type: 'tool', tool: t });

const withList = (list: Annotation[]) => ({ ...initialState(), history: [list], index: 0 });
const R1 = makeBox('a', '#e74c3c', 3, 'rect', 100, 100, 100, 100, true);
const R2 = makeBox('b', '#3498db', 5, 'rect', 300, 300, 50, 50, true);

const hosts: [string, HostProfile][] = [['inplace', INPLACE], ['editor', EDITOR]];

describe.each(hosts)('drawing (%s)', (_n, host) => {
  it.each<[string, EditEvent[], number]>([
    ['3 × 3 rectangle is dropped', drag(10, 10, 13, 13), 0],
    ['3 × 5 rectangle is added', drag(10, 10, 13, 15), 1],
    ['no move at all', [down(10, 10), up(10, 10)], 0],
  ])('%s', (_d, evs, n) => expect(currentList(run(host, evs).s).length).toBe(n));

  it('a drawn rectangle is normalised on add', () => {
    expect(currentList(run(host, drag(50, 50, 10, 20)).s)[0]).toMatchObject({ t: 'rect', x: 10, y: 20, w: 40, h: 30, fill: false, sw: 3, color: '#e74c3c' });
  });
  it('Shift squares a box', () => {
    expect(currentList(run(host, [tool('circle'), ...drag(0, 0, 30, -10, true)]).s)[0]).toMatchObject({ x: 0, y: -30, w: 30, h: 30 });
  });
  it.each<[string, EditEvent[], number]>([
    ['two-point stroke dropped', [tool('pen'), down(0, 0), mv(5, 5), up(5, 5)], 0],
    ['three-point stroke kept', [tool('pen'), down(0, 0), mv(5, 5), mv(9, 9), up(9, 9)], 1],
    ['line under 4 px both ways dropped', [tool('line'), ...drag(0, 0, 3, 3)], 0],
    ['line of 4 px across kept', [tool('arrow'), ...drag(0, 0, 4, 0)], 1],
  ])('%s', (_d, evs, n) => expect(currentList(run(host, evs).s).length).toBe(n));

  it('blur gets the current level as intensity', () => {
    const r = run(host, [tool('blur'), { type: 'style', key: 'blur', value: 32 }, ...drag(0, 0, 20, 20)]);
    expect(currentList(r.s)[0]).toMatchObject({ t: 'blur', intensity: 32 });
  });

  it('stamps count up; reset numbering starts at 1; undo does not lower the counter', () => {
    const evs: EditEvent[] = [tool('number'), down(10, 10), up(10, 10), down(60, 10), up(60, 10), { type: 'undo' }, down(110, 10), up(110, 10)];
    const r = run(host, evs);
    expect(currentList(r.s).map((a) => (a as { n: number }).n)).toEqual([1, 3]);
    const r2 = run(host, [{ type: 'resetNumbering' }, down(200, 200), up(200, 200)], r.s);
    expect((currentList(r2.s).at(-1) as { n: number; r: number }).n).toBe(1);
    expect((currentList(r2.s).at(-1) as { n: number; r: number }).r).toBe(18);
  });

  it('Shift+click on empty canvas with the number tool does nothing', () => {
    const r = run(host, [tool('number'), down(10, 10, true), up(10, 10)]);
    expect(currentList(r.s)).toEqual([]);
  });

  it('Shift+drag on empty canvas draws without clearing the selection', () => {
    const r = run(host, [down(150, 105), up(150, 105), ...drag(400, 10, 450, 60, true)], withList([R1]));
    expect(r.s.selection).toEqual(['a']);
    expect(currentList(r.s).length).toBe(2);
  });
});

describe.each(hosts)('selection and commands (%s)', (_n, host) => {
  it('Shift+click toggles without moving', () => {
    const r = run(host, [down(150, 150), up(150, 150), down(320, 320, true), mv(400, 400, true), up(400, 400)], withList([R1, R2]));
    expect(r.s.selection).toEqual(['a', 'b']);
    expect(currentList(r.s)).toEqual([R1, R2]);
    expect(run(host, [down(320, 320, true), up(320, 320)], r.s).s.selection).toEqual(['a']);
  });

  it('delete removes the selection in one step and clears it', () => {
    const r = run(host, [down(150, 150), up(150, 150), key('Delete', 'Delete')], withList([R1, R2]));
    expect(currentList(r.s)).toEqual([R2]);
    expect(r.s.selection).toEqual([]);
    expect(r.s.index).toBe(1);
  });

  it('select all and duplicate', () => {
    const r = run(host, [key('a', 'KeyA', { ctrl: true }), key('d', 'KeyD', { ctrl: true })], withList([R1, R2]));
    const list = currentList(r.s);
    expect(list.length).toBe(4);
    expect(list[2]).toMatchObject({ x: 108, y: 108 });
    expect(r.s.selection).toEqual([list[2].id, list[3].id]);
    expect(new Set(list.map((a) => a.id)).size).toBe(4);
  });

  it('width change sets text size and stamp radius in one undo step', () => {
    const t = makeText('t', '#000000', 3, 10, 10, 'hi', 22);
    const n = makeNumber('n', '#000000', 3, 300, 300, 1, 18);
    const r = run(host, [key('a', 'KeyA', { ctrl: true }), { type: 'style', key: 'sw', value: 8 }], withList([t, n]));
    expect(currentList(r.s)).toMatchObject([{ sw: 8, size: 32 }, { sw: 8, r: 33 }]);
    expect(r.s.index).toBe(1);
    expect(r.effects).toContainEqual({ type: 'storeToolOption', tool: 'rect', key: 'sw', value: 8 });
  });

  it('a style change that changes nothing still makes one undo step', () => {
    const r = run(host, [down(150, 150), up(150, 150), { type: 'style', key: 'color', value: '#e74c3c' }], withList([R1]));
    expect(r.s.index).toBe(1);
    expect(run(host, [{ type: 'undo' }], r.s).s.index).toBe(0);
  });

  it('fill applies to rect and circle only; font to text only', () => {
    const t = makeText('t', '#000000', 3, 400, 10, 'hi', 22);
    const r = run(host, [key('a', 'KeyA', { ctrl: true }), { type: 'style', key: 'fill', value: false }, { type: 'style', key: 'font', value: 'Arial' }], withList([R1, t]));
    expect(currentList(r.s)[0]).toMatchObject({ fill: false });
    expect(currentList(r.s)[0]).not.toHaveProperty('font');
    expect(currentList(r.s)[1]).toMatchObject({ font: 'Arial' });
    expect(currentList(r.s)[1]).not.toHaveProperty('fill');
  });

  it('Esc clears the selection, then cancels', () => {
    const a = run(host, [down(150, 150), up(150, 150), key('Escape', 'Escape')], withList([R1]));
    expect(a.s.selection).toEqual([]);
    expect(a.effects).toEqual([]);
    expect(run(host, [key('Escape', 'Escape')], a.s).effects).toEqual([{ type: 'cancel' }]);
  });

  it('resize by handle commits on release and keeps the selection', () => {
    const r = run(host, [down(150, 150), up(150, 150), down(200, 200), mv(230, 210), up(230, 210)], withList([R1]));
    expect(currentList(r.s)[0]).toMatchObject({ x: 100, y: 100, w: 130, h: 110 });
    expect(r.s.selection).toEqual(['a']);
  });
});

describe('host differences', () => {
  it('handle tolerance 8 / 6', () => {
    const sel = run(INPLACE, [down(150, 150), up(150, 150)], withList([R1])).s;
    expect(run(INPLACE, [down(207, 207), mv(217, 217)], sel).s.drag?.kind).toBe('resize');
    expect(run(EDITOR, [down(207, 207), mv(217, 217)], sel).s.drag?.kind).toBe('move');
  });

  it('in-place moves at once; the editor only after 4 px, measured from there', () => {
    const evs = [down(150, 150), mv(153, 150), up(153, 150)];
    expect(currentList(run(INPLACE, evs, withList([R1])).s)[0]).toMatchObject({ x: 103 });
    expect(currentList(run(EDITOR, evs, withList([R1])).s)[0]).toMatchObject({ x: 100 });
    const far = [down(150, 150), mv(155, 150), mv(165, 152), up(165, 152)];
    expect(currentList(run(EDITOR, far, withList([R1])).s)[0]).toMatchObject({ x: 110, y: 102 });
    expect(currentList(run(INPLACE, far, withList([R1])).s)[0]).toMatchObject({ x: 115, y: 102 });
  });

  it('single select picks up the style in the editor only, without storing it', () => {
    const e = run(EDITOR, [down(320, 320), up(320, 320)], withList([R1, R2]));
    expect(e.s.style).toMatchObject({ color: '#3498db', sw: 5, fill: true });
    expect(e.effects).toEqual([]);
    expect(run(INPLACE, [down(320, 320), up(320, 320)], withList([R1, R2])).s.style).toMatchObject({ color: '#e74c3c', sw: 3, fill: false });
  });

  it('undo keeps the selection in place, clears it in the editor', () => {
    const evs = [key('a', 'KeyA', { ctrl: true }), key('d', 'KeyD', { ctrl: true }), key('z', 'KeyZ', { ctrl: true })];
    expect(run(INPLACE, evs, withList([R1])).s.selection.length).toBe(1);
    expect(run(EDITOR, evs, withList([R1])).s.selection).toEqual([]);
  });

  it('duplicate order: list / selection', () => {
    const evs = [down(320, 320), up(320, 320), down(150, 150, true), up(150, 150), key('d', 'KeyD', { ctrl: true })];
    const ip = currentList(run(INPLACE, evs, withList([R1, R2])).s);
    const ed = currentList(run(EDITOR, evs, withList([R1, R2])).s);
    expect(ip.slice(2).map((a) => a.color)).toEqual(['#e74c3c', '#3498db']);
    expect(ed.slice(2).map((a) => a.color)).toEqual(['#3498db', '#e74c3c']);
  });

  it('text press: in place Shift keeps the selection; the editor clears it', () => {
    const sel = (h: HostProfile) => run(h, [down(150, 105), up(150, 105), tool('text'), down(500, 500, true)], withList([R1])).s;
    expect(sel(INPLACE).selection).toEqual(['a']);
    expect(sel(INPLACE).text).toMatchObject({ x: 500, y: 500, text: '' });
    expect(sel(EDITOR).selection).toEqual([]);
    expect(sel(EDITOR).text).toMatchObject({ x: 500, y: 500 });
  });

  it('in place, a press with an open entry commits and opens a new one only with the text tool inside the region', () => {
    const region: RegionHook = { inside: (x, y) => x >= 0 && x < 1000 && y >= 0 && y < 1000, press: () => null, cursor: () => null };
    const d = deps({}, region);
    const r = run(INPLACE, [tool('text'), down(10, 10), { type: 'textChange', text: 'one' }, down(50, 50)], undefined, d);
    expect(currentList(r.s).map((a) => (a as { text: string }).text)).toEqual(['one']);
    expect(r.s.text).toMatchObject({ x: 50, y: 50, text: '' });
    const out = run(INPLACE, [{ type: 'textChange', text: 'two' }, down(2000, 50)], r.s, d);
    expect(out.s.text).toBeNull();
    expect(currentList(out.s).length).toBe(2);
  });

  it('the editor commits an open entry and goes on with the press', () => {
    const r = run(EDITOR, [tool('text'), down(10, 10), { type: 'textChange', text: 'one' }, tool('rect'), ...drag(100, 100, 150, 150)]);
    expect(currentList(r.s).map((a) => a.t)).toEqual(['text', 'rect']);
  });
});

describe.each(hosts)('text entry (%s)', (_n, host) => {
  it('a new text gets size 16 + 2 × width and the current style, and becomes the selection', () => {
    const r = run(host, [tool('text'), { type: 'style', key: 'sw', value: 5 }, down(10, 40), { type: 'textChange', text: 'a\nb' }, { type: 'textCommit' }]);
    const t = currentList(r.s)[0];
    expect(t).toEqual({ id: 'id1', color: '#e74c3c', sw: 5, t: 'text', x: 10, y: 40, text: 'a\nb', size: 26, font: 'Segoe UI' });
    expect(r.s.selection).toEqual(['id1']);
  });
  it('blank text adds nothing', () => {
    const r = run(host, [tool('text'), down(10, 40), { type: 'textChange', text: '  \n ' }, { type: 'textCommit' }]);
    expect(currentList(r.s)).toEqual([]);
    expect(r.s.index).toBe(0);
  });
  it('re-edit: the annotation is hidden, the preview takes its place, deleting all removes it in one step', () => {
    const t = makeText('t', '#2ecc71', 3, 10, 40, 'hello', 30);
    let r = run(host, [{ type: 'dblclick', x: 15, y: 40 }], withList([t]));
    expect(r.s.text).toEqual({ x: 10, y: 40, text: 'hello', editId: 't' });
    expect(visibleList(r.s)).toEqual([]);
    expect(textPreview(r.s)).toMatchObject({ color: '#2ecc71', size: 30, text: 'hello' });
    r = run(host, [{ type: 'textChange', text: '' }, { type: 'textCommit' }], r.s);
    expect(currentList(r.s)).toEqual([]);
    expect(r.s.index).toBe(1);
  });
  it('re-edit keeps style and untrimmed text', () => {
    const t = makeText('t', '#2ecc71', 3, 10, 40, 'hello', 30);
    const r = run(host, [{ type: 'dblclick', x: 15, y: 40 }, { type: 'textChange', text: ' hi ' }, { type: 'textCommit' }], withList([t]));
    expect(currentList(r.s)).toEqual([{ ...t, text: ' hi ' }]);
    expect(r.s.selection).toEqual(['t']);
  });
  it('keys typed while an entry is open never reach the shortcuts', () => {
    const r = run(host, [tool('text'), down(10, 10), key('r', 'KeyR'), key('Escape', 'Escape')]);
    expect(r.s.tool).toBe('text');
    expect(r.effects.filter((e) => e.type === 'cancel')).toEqual([]);
    expect(r.handled).toBe(false);
  });
});

describe.each(hosts)('keyboard (%s)', (name, host) => {
  it.each<[string, EditEvent, string | null]>([
    ['R picks the rectangle', key('r', 'KeyR'), 'tool:rect'],
    ['Shift+R does nothing', key('R', 'KeyR', { shift: true }), null],
    ['O on another layout (physical key)', key('щ', 'KeyO'), 'tool:circle'],
    ['Ctrl+S saves, Shift ignored', key('S', 'KeyS', { ctrl: true, shift: true }), 'save'],
    ['Cmd+C copies', key('c', 'KeyC', { meta: true }), 'copy'],
    ['X recognises text', key('x', 'KeyX'), 'ocr'],
    ['E expands in place only', key('e', 'KeyE'), name === 'inplace' ? 'expand' : null],
    ['Enter saves in the editor only', key('Enter', 'Enter'), name === 'editor' ? 'save' : null],
    ['Ctrl+Enter saves in the editor only', key('Enter', 'Enter', { ctrl: true }), name === 'editor' ? 'save' : null],
    ['Ctrl+= zooms in the editor', key('=', 'Equal', { ctrl: true }), name === 'editor' ? 'zoom:in' : null],
    ['Ctrl+- zooms out', key('-', 'Minus', { ctrl: true }), name === 'editor' ? 'zoom:out' : null],
    ['Ctrl+0 zooms to 100', key('0', 'Digit0', { ctrl: true }), name === 'editor' ? 'zoom:100' : null],
    ['Ctrl+9 fits', key('9', 'Digit9', { ctrl: true }), name === 'editor' ? 'zoom:fit' : null],
    ['Ctrl+W cancels the editor', key('w', 'KeyW', { ctrl: true }), name === 'editor' ? 'cancel' : null],
  ])('%s', (_d, ev, want) => {
    const r = run(host, [tool('pen'), ev]);
    const eff = r.effects[0];
    const got = r.s.tool !== 'pen' ? `tool:${r.s.tool}` : eff ? (eff.type === 'zoom' ? `zoom:${eff.how}` : eff.type) : null;
    expect(got).toBe(want);
    expect(r.handled).toBe(want !== null);
  });

  it('Ctrl+Z undoes only with Shift released; Ctrl+Shift+Z and Ctrl+Y redo', () => {
    const drawn = run(host, drag(0, 0, 50, 50)).s;
    const undone = run(host, [key('z', 'KeyZ', { ctrl: true })], drawn).s;
    expect(undone.index).toBe(0);
    expect(run(host, [key('Z', 'KeyZ', { ctrl: true, shift: true })], undone).s.index).toBe(1);
    expect(run(host, [key('y', 'KeyY', { ctrl: true })], undone).s.index).toBe(1);
    expect(run(host, [key('Z', 'KeyZ', { ctrl: true, shift: true })], drawn).s.index).toBe(1);
  });

  it('configured keys: blank has no key, Ctrl keys need Ctrl, expand beats OCR beats a tool', () => {
    const s = run(host, [{ type: 'settings', shortcuts: { tool_keys: { rect: '', circle: 'Ctrl + Shift + R', pen: 'q' }, ocr_key: 'ctrl+q', expand_key: 'q' } }]).s;
    expect(run(host, [tool('line'), key('r', 'KeyR')], s).s.tool).toBe('line');
    expect(run(host, [key('R', 'KeyR', { ctrl: true, shift: true })], s).s.tool).toBe('circle');
    expect(run(host, [tool('line'), key('a', 'KeyA')], s).s.tool).toBe('arrow');
    const q = run(host, [tool('line'), key('q', 'KeyQ')], s);
    if (name === 'inplace') expect(q.effects).toEqual([{ type: 'expand' }]);
    else expect(q.s.tool).toBe('pen');
    expect(run(host, [key('q', 'KeyQ', { ctrl: true })], s).effects).toEqual([{ type: 'ocr' }]);
    const blank = run(host, [{ type: 'settings', shortcuts: { ocr_key: '' } }, key('x', 'KeyX')]);
    expect(blank.effects).toEqual([]);
  });

  it('switching tools applies stored options; absent keys carry over', () => {
    const d = deps({ pen: { color: '#2ecc71', sw: 8 }, text: { sw: 2 } });
    const r = run(host, [{ type: 'style', key: 'font', value: 'Arial' }, tool('pen'), tool('text')], undefined, d);
    expect(r.s.style).toMatchObject({ color: '#2ecc71', sw: 2, font: 'Arial' });
  });
});

describe('working list and previews', () => {
  it('move preview shifts the selection until release', () => {
    const r = run(INPLACE, [down(150, 150), mv(170, 160)], withList([R1, R2]));
    expect(workingList(r.s)[0]).toMatchObject({ x: 120, y: 110 });
    expect(currentList(r.s)[0]).toMatchObject({ x: 100, y: 100 });
  });
  it('region presses are routed to the host', () => {
    const region: RegionHook = { inside: () => true, press: (x) => (x < 10 ? 'nw' : x > 900 ? 'outside' : null), cursor: () => null };
    const r = run(INPLACE, [down(5, 5), mv(15, 25), up(20, 30)], undefined, deps({}, region));
    expect(r.effects).toEqual([
      { type: 'regionDrag', handle: 'nw', dx: 10, dy: 20 },
      { type: 'regionDrag', handle: 'nw', dx: 15, dy: 25 },
      { type: 'regionDragEnd' },
    ]);
    expect(currentList(run(INPLACE, drag(950, 5, 990, 60), undefined, deps({}, region)).s)).toEqual([]);
  });
});
