import type { Tool } from '../model';

const common = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.5, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const };

export function ToolIcon({ tool }: { tool: Tool }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" {...common}>
      {tool === 'rect' && <rect x="2" y="3" width="12" height="10" rx="1.5" />}
      {tool === 'circle' && <ellipse cx="8" cy="8" rx="5.5" ry="4.5" />}
      {tool === 'arrow' && (
        <>
          <path d="M3 13 L13 3" />
          <path d="M7 3 H13 V9" />
        </>
      )}
      {tool === 'line' && <path d="M3 13 L13 3" strokeWidth={2} />}
      {tool === 'pen' && (
        <>
          <path d="M2.5 13.5 L3.5 10 L11 2.5 L13.5 5 L6 12.5 Z" />
          <path d="M9.5 4 L12 6.5" />
        </>
      )}
      {tool === 'text' && <path d="M3 3 H13 M8 3 V13" strokeWidth={2} />}
      {tool === 'number' && (
        <>
          <circle cx="8" cy="8" r="6.5" />
          <text x="8" y="11.2" textAnchor="middle" fontSize="9" fontWeight="bold" fill="currentColor" stroke="none">1</text>
        </>
      )}
      {tool === 'blur' && (
        <g stroke="none" fill="currentColor">
          <rect x="1" y="1" width="7" height="7" opacity="0.7" />
          <rect x="8" y="1" width="7" height="7" opacity="0.3" />
          <rect x="1" y="8" width="7" height="7" opacity="0.3" />
          <rect x="8" y="8" width="7" height="7" opacity="0.7" />
        </g>
      )}
      {tool === 'highlight' && <path d="M3 12 L13 4" strokeWidth={4} opacity={0.6} />}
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
