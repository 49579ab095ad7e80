export const CircleIcon = () => <ellipse cx="8" cy="8" rx="5.5" ry="4.5" />;
