// The text tool: lines of text from a point, in a family and a size that follows the width.
// A press opens the text entry; the editing core makes the record when the entry is committed
// (editing.ts), and a double click on a text opens it again.
import { cornerHandles, DEFAULT_FONT, textLines, type Base, type Rect, type TextMeasurer } from '../../common';
import { fontFamilyFor } from '../../fonts';
import { restyleWidth, defineTool } from '../types';
import { TextIcon } from './Icon';

export type TextAnn = Base<'text'> & { x: number; y: number; text: string; size: number; font?: string };

export const textSizeFor = (sw: number): number => 16 + 2 * sw;

export function makeText(id: string, color: string, sw: number, x: number, y: number, text: string, size: number, font?: string): TextAnn {
  const a: TextAnn = { id, color, sw, t: 'text', x, y, text, size };
  if (font !== undefined) a.font = font;
  return a;
}

export const isText = (a: Base<string>): a is TextAnn => a.t === 'text';

export function textFont(sw: number, size: number, font: string | undefined): string {
  return `${sw > 3 ? 'bold ' : ''}${size}px '${fontFamilyFor(font ?? DEFAULT_FONT)}', sans-serif`;
}

function textBounds(a: TextAnn, m: TextMeasurer): Rect {
  const lines = textLines(a.text);
  let widest = 0;
  for (const l of lines) widest = Math.max(widest, m.width(l, a.size, a.font ?? DEFAULT_FONT));
  return { x: a.x, y: a.y - a.size / 2, w: Math.max(0.6 * a.size, widest), h: a.size * lines.length };
}

const clampSize = (size: number): number => Math.max(8, Math.min(96, size));

export const TEXT = defineTool<TextAnn>({
  id: 'text',
  key: 't',
  Icon: TextIcon,
  options: ['width', 'font'],
  begins: 'entry',
  cursor: 'text',
  create: () => null,
  bounds: textBounds,
  handles: (a, m) => cornerHandles(textBounds(a, m)),
  // A corner changes the size (dragging down grows it from a lower corner, up from an upper one).
  resize(a, id, _dx, dy) {
    let size = a.size;
    if (id === 'se' || id === 'sw') size += dy;
    else if (id === 'ne' || id === 'nw') size -= dy;
    else return a;
    return { ...a, size: clampSize(size) };
  },
  move: (a, dx, dy) => ({ ...a, x: a.x + dx, y: a.y + dy }),
  styleOf: (a, style) => (a.font !== undefined ? { ...style, font: a.font } : style),
  restyle(a, key, style) {
    if (key === 'sw') return { ...a, sw: style.sw, size: textSizeFor(style.sw) };
    if (key === 'font') return { ...a, font: style.font };
    return restyleWidth(a, key, style);
  },
  validate(r, id, color, sw, nums) {
    const v = nums('x', 'y', 'size');
    if (!v || typeof r.text !== 'string') return null;
    if (r.font !== undefined && typeof r.font !== 'string') return null;
    return makeText(id, color, sw, v[0], v[1], r.text, clampSize(v[2]), r.font as string | undefined);
  },
  paint(ctx, a) {
    ctx.font = textFont(a.sw, a.size, a.font);
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    textLines(a.text).forEach((line, i) => ctx.fillText(line, a.x, a.y + a.size * i));
  },
});
