// What an annotation tool is to the rest of the page: one module per tool (tools/<tool>/) with
// its record, how a press and a drag make one, its geometry, its style, how a stored entry of it
// is read back, how it is painted and its bar icon. The table in tools/index.ts lists them.
import type { ReactElement } from 'react';
import type { Base, Handle, Rect, TextMeasurer } from '../common';
import type { Ctx2D, MakeCanvas } from '../canvas';
import type { Style, StyleKey } from '../toolOptions';

/**
 * What a press with the tool on empty ground does: start a record that the drag shapes
 * (`draw`), place a finished one at once (`stamp`, which also ignores Shift and counts), or
 * open the text entry (`entry`).
 */
export type Begins = 'draw' | 'stamp' | 'entry';

/** The style controls the bar shows beside the colours for the tool, in the bar's order. */
export type BarOption = 'counter' | 'width' | 'fill' | 'font' | 'blur';

/** Reads the named numeric fields of a stored entry; null when one is missing or not finite. */
export type ReadNums = (...keys: string[]) => number[] | null;

/** Painting from the image under the annotations. */
export interface PaintSource {
  src?: CanvasImageSource | null;
  /** Image pixels per logical pixel, the image on the target's own grid. */
  srcScale: number;
  make: MakeCanvas;
}

/**
 * An image that is not on the target's pixel grid: the image pixel of a logical point p is
 * (p - o) × q, and the target has k device pixels per logical one.
 */
export interface SourceMap {
  q: number;
  ox: number;
  oy: number;
  k: number;
}

export interface ToolModule<A extends Base<string>> {
  id: A['t'];
  /** The key that picks the tool unless the settings name another. */
  key: string;
  /** The bar button's picture: SVG children of a 16 × 16 outline icon. */
  Icon: () => ReactElement;
  options: readonly BarOption[];
  begins: Begins;
  /** The pointer over empty ground with the tool. */
  cursor: string;
  /** The record a press at (x, y) makes; null for the text entry, which makes it on commit. */
  create(x: number, y: number, style: Style, newId: () => string, counter: number): A | null;
  /** The pending record as the drag from (sx, sy) reaches (x, y). */
  drag(a: A, sx: number, sy: number, x: number, y: number, shift: boolean): A;
  /** A drawn record too small to keep. */
  tooSmall(a: A): boolean;
  /** The record as it is kept once drawn. */
  normalize(a: A): A;
  bounds(a: A, m: TextMeasurer): Rect;
  /** Whether a point within the tolerance of the bounds `b` hits the record. */
  hitInside(a: A, px: number, py: number, b: Rect): boolean;
  handles(a: A, m: TextMeasurer): Handle[];
  /** Resize by handle; dx/dy are measured from the press and applied to the record as pressed. */
  resize(a: A, handle: string, dx: number, dy: number): A;
  move(a: A, dx: number, dy: number): A;
  /** The style picked up from a selected record, beyond its colour and width. */
  styleOf(a: A, style: Style): Style;
  /** The record after the bar changed one style key (colour is the same for every tool). */
  restyle(a: A, key: Exclude<StyleKey, 'color'>, style: Style): A;
  /** A stored entry rebuilt in field order with only known fields, or null when invalid. */
  validate(r: Record<string, unknown>, id: string, color: string, sw: number, nums: ReadNums): A | null;
  /** Paints under the context's current transform, with style, fill and width already set. */
  paint(ctx: Ctx2D, a: A, source: PaintSource): void;
  /**
   * For a tool drawn from the image under it: paints from an image that is not on the target's
   * grid. False when it is to be painted as `paint` paints it without a source.
   */
  paintFrom?(ctx: Ctx2D, a: A, src: CanvasImageSource | null, map: SourceMap | null, make: MakeCanvas): boolean;
  /** The selection mark when it is not the dashed box around the bounds. */
  outline?(ctx: Ctx2D, a: A, color: string): void;
}

type Defaulted = 'cursor' | 'drag' | 'tooSmall' | 'normalize' | 'hitInside' | 'styleOf' | 'restyle';

/** A width change: the record takes the width; other keys leave it as it is. */
export function restyleWidth<A extends Base<string>>(a: A, key: Exclude<StyleKey, 'color'>, style: Style): A {
  return key === 'sw' ? { ...a, sw: style.sw } : a;
}

/** A module with the plain answers filled in where the tool gives none. */
export function defineTool<A extends Base<string>>(m: Omit<ToolModule<A>, Defaulted> & Partial<Pick<ToolModule<A>, Defaulted>>): ToolModule<A> {
  return {
    cursor: 'crosshair',
    drag: (a) => a,
    tooSmall: () => false,
    normalize: (a) => a,
    hitInside: () => true,
    styleOf: (_a, style) => style,
    restyle: restyleWidth,
    ...m,
  };
}
