// The annotation tools, in the bar's order. A tool is its folder here and one line in this list;
// the record union, the tool ids, their default keys and every per-tool answer come from it.
import { ARROW } from './arrow';
import { BLUR } from './blur';
import { CIRCLE } from './circle';
import { HIGHLIGHT } from './highlight';
import { LINE } from './line';
import { NUMBER } from './number';
import { PEN } from './pen';
import { RECT } from './rect';
import { TEXT } from './text';
import type { ToolModule } from './types';

const MODULES = [RECT, CIRCLE, ARROW, LINE, PEN, TEXT, NUMBER, BLUR, HIGHLIGHT] as const;

type RecordOf<M> = M extends ToolModule<infer A> ? A : never;

export type Annotation = RecordOf<(typeof MODULES)[number]>;
export type Tool = Annotation['t'];

export const TOOLS: readonly Tool[] = MODULES.map((m) => m.id);

const TABLE = new Map<string, ToolModule<Annotation>>(MODULES.map((m) => [m.id, m as unknown as ToolModule<Annotation>]));

/** The module of a tool id. */
export function toolModule(t: Tool): ToolModule<Annotation> {
  return TABLE.get(t)!;
}

/** The module of a record's tool, typed for the record. */
export function toolOf<A extends Annotation>(a: A): ToolModule<A> {
  return TABLE.get(a.t) as unknown as ToolModule<A>;
}

export const isTool = (t: unknown): t is Tool => typeof t === 'string' && TABLE.has(t);

/** Each tool's key unless the settings name another, in the tools' order. */
export const DEFAULT_TOOL_KEYS: Readonly<Record<Tool, string>> = Object.fromEntries(MODULES.map((m) => [m.id, m.key])) as Record<Tool, string>;
