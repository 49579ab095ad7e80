/** Editor tools in their fixed order, with their default keys. */
export const TOOLS = ['rect', 'circle', 'arrow', 'line', 'pen', 'text', 'number', 'blur', 'highlight'] as const;
export type ToolId = (typeof TOOLS)[number];

export const DEFAULT_TOOL_KEYS: Readonly<Record<ToolId, string>> = {
  rect: 'r',
  circle: 'o',
  arrow: 'a',
  line: 'l',
  pen: 'p',
  text: 't',
  number: 'n',
  blur: 'm',
  highlight: 'h',
};

export const LIMITS = {
  mp4MaxMs: 60_000,
  gifMaxMs: 20_000,
  minRegion: 100,
} as const;

export interface GifPreset {
  id: 'standard' | 'high' | 'custom';
  fps?: number;
  scale?: number;
  colors?: number;
}

/** "custom" takes its values from the GIF settings tab. */
export const GIF_PRESETS: readonly GifPreset[] = [
  { id: 'standard', fps: 15, scale: 50, colors: 128 },
  { id: 'high', fps: 24, scale: 75, colors: 256 },
  { id: 'custom' },
];
