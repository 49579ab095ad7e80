export const BlurIcon = () => (
  <g stroke="none" fill="currentColor">
    <rect x="1" y="1" width="7" height="7" opacity="0.7" />
    <rect x="8" y="1" width="7" height="7" opacity="0.3" />
    <rect x="1" y="8" width="7" height="7" opacity="0.3" />
    <rect x="8" y="8" width="7" height="7" opacity="0.7" />
  </g>
);
