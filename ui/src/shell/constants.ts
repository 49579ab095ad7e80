/** Editor tools in their fixed order, with their default keys: the annotation tools' own list. */
export { DEFAULT_TOOL_KEYS, TOOLS, type Tool as ToolId } from '../annotation/tools';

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
