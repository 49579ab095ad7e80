import type { AppliedTheme } from '../../shell/theme';

/**
 * The header's wordmark, drawn in the page itself: as an <img>, its SVG needed a document of
 * its own built and drawn within the window's first paint, about half of that paint's time.
 */
export function Wordmark({ theme }: { theme: AppliedTheme }) {
  return (
    <svg className="ms-logo" viewBox="0 0 1035 213" role="img" aria-label="Lumivane" data-tone={theme}>
      <defs>
        <linearGradient id="ms-wordmark-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#5b8df2" />
          <stop offset="1" stopColor="#14b8a6" />
        </linearGradient>
      </defs>
      <rect x="8" y="22" width="170" height="170" rx="42" fill="url(#ms-wordmark-fill)" />
      <path d="M58 62v62a12 12 0 0 0 12 12h62" fill="none" stroke="#fff" strokeWidth="20" strokeLinecap="round" />
      <circle cx="128" cy="72" r="16" fill="#fff" />
      <text
        x="218"
        y="158"
        fontFamily="sans-serif"
        fontSize="150"
        fontWeight="700"
        fill={theme === 'dark' ? '#f0f0f2' : '#1f1f23'}
        letterSpacing="-3"
      >
        Lumivane
      </text>
    </svg>
  );
}
