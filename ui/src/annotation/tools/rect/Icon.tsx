export const RectIcon = () => <rect x="2" y="3" width="12" height="10" rx="1.5" />;
