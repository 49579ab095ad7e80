import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { draw, type Ctx2D } from '../draw';
import { EDITOR, INPLACE, currentList, initialState, reduce, type Deps, type EditEvent } from '../editing';
import { bounds, handles, move, parseInitialAnns, serializeList, type TextMeasurer } from '../model';
import { ToolIcon } from '../ui/ToolIcon';
import { DEFAULT_TOOL_KEYS, TOOLS, toolModule, type Tool } from '.';

const m: TextMeasurer = { width: (t, size) => t.length * size * 0.5 };

/** One record of the tool as a user makes it: a drag, a press, or a typed and committed text. */
function made(tool: Tool, host = EDITOR) {
  let n = 0;
  const deps: Deps = { measurer: m, newId: () => `id${++n}`, toolOptions: () => ({}) };
  const events: EditEvent[] = [
    { type: 'tool', tool },
    { type: 'down', x: 100, y: 100, button: 0 },
    { type: 'move', x: 130, y: 110 },
    { type: 'move', x: 170, y: 160 },
    { type: 'up', x: 170, y: 160 },
    { type: 'textChange', text: 'ab\ncd' },
    { type: 'textCommit' },
  ];
  let s = initialState();
  for (const e of events) s = reduce(s, e, host, deps).state;
  return currentList(s);
}

function paintCalls(a: ReturnType<typeof made>[number]): string[] {
  const log: string[] = [];
  const ctx = new Proxy({}, { get: (_t, k: string) => (...args: unknown[]) => void log.push(`${k}(${args.length})`), set: () => true });
  draw(ctx as unknown as Ctx2D, a);
  return log.filter((l) => !l.startsWith('save') && !l.startsWith('restore'));
}

describe('every tool of the table', () => {
  it('has a key of its own', () => {
    expect(new Set(Object.values(DEFAULT_TOOL_KEYS)).size).toBe(TOOLS.length);
    expect(Object.keys(DEFAULT_TOOL_KEYS)).toEqual([...TOOLS]);
  });

  it.each(TOOLS.map((t) => [t]))('%s: a user makes one record that is stored, read back, moved, painted and shown', (tool) => {
    for (const host of [EDITOR, INPLACE]) {
      const list = made(tool, host);
      expect(list.map((a) => a.t)).toEqual([tool]);
      const [a] = list;
      // What is stored reads back as the same record, field for field and in the same order.
      const back = parseInitialAnns(serializeList(list));
      expect(back.dropped).toBe(0);
      expect(serializeList(back.list)).toBe(serializeList(list));
      // Moving moves its bounds and handles with it.
      const b = bounds(a, m), mb = bounds(move(a, 5, -3), m);
      expect([mb.x - b.x, mb.y - b.y, mb.w, mb.h]).toEqual([5, -3, b.w, b.h]);
      for (const h of handles(a, m)) {
        expect(h.x).toBeGreaterThanOrEqual(b.x);
        expect(h.x).toBeLessThanOrEqual(b.x + b.w);
        expect(h.y).toBeGreaterThanOrEqual(b.y);
        expect(h.y).toBeLessThanOrEqual(b.y + b.h);
      }
      expect(paintCalls(a).length).toBeGreaterThan(0);
    }
    expect(renderToStaticMarkup(createElement(ToolIcon, { tool }))).toMatch(/^<svg[^>]*>.+<\/svg>$/);
    expect(toolModule(tool).id).toBe(tool);
  });
});
