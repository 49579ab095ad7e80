export const PenIcon = () => (
  <>
    <path d="M2.5 13.5 L3.5 10 L11 2.5 L13.5 5 L6 12.5 Z" />
    <path d="M9.5 4 L12 6.5" />
  </>
);
