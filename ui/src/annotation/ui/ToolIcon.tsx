import type { Tool } from '../model';
import { toolModule } from '../tools';

const common = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.5, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const };

export function ToolIcon({ tool }: { tool: Tool }) {
  const Glyph = toolModule(tool).Icon;
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" {...common}>
      <Glyph />
    </svg>
  );
}

/** The outline / filled choice of the rectangle and circle tools. */
export function FillIcon({ filled }: { filled: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16">
      {filled ? (
        <rect x="2.5" y="3.5" width="11" height="9" rx="1" fill="currentColor" />
      ) : (
        <rect x="2.5" y="3.5" width="11" height="9" rx="1" fill="none" stroke="currentColor" strokeWidth="1.5" />
      )}
    </svg>
  );
}
