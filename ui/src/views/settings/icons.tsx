// The tab icons: stroke icons on a 24 × 24 grid.
import type { ReactNode } from 'react';
import type { SettingsTab } from './settingsModel';

const Svg = ({ children }: { children: ReactNode }) => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);

export function TabIcon({ tab }: { tab: SettingsTab }) {
  switch (tab) {
    case 'general':
      return (
        <Svg>
          <circle cx="12" cy="12" r="3" />
          <path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1 7 17M17 7l2.1-2.1" />
        </Svg>
      );
    case 'edit':
      return (
        <Svg>
          <path d="M4 20h4L19 9l-4-4L4 16v4z" />
          <path d="M13.5 6.5l4 4" />
        </Svg>
      );
    case 'shortcut':
      return (
        <Svg>
          <rect x="2" y="6" width="20" height="12" rx="2" />
          <path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" />
        </Svg>
      );
    case 'gif':
      return (
        <Svg>
          <rect x="2" y="5" width="20" height="14" rx="2" />
          <path d="M10 10H8v4h2v-1.5M13 10v4M16 14v-4h2M16 12h1.5" />
        </Svg>
      );
    case 'video':
      return (
        <Svg>
          <rect x="2" y="6" width="14" height="12" rx="2" />
          <path d="M16 10l6-3v10l-6-3z" />
        </Svg>
      );
    case 'about':
      return (
        <Svg>
          <circle cx="12" cy="12" r="10" />
          <path d="M12 16v-5M12 8h.01" />
        </Svg>
      );
  }
}
