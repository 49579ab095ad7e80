export const LineIcon = () => <path d="M3 13 L13 3" strokeWidth={2} />;
