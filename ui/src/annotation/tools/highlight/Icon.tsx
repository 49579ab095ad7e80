export const HighlightIcon = () => <path d="M3 12 L13 4" strokeWidth={4} opacity={0.6} />;
