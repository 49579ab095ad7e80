export const TextIcon = () => <path d="M3 3 H13 M8 3 V13" strokeWidth={2} />;
