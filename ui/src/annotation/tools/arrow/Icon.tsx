export const ArrowIcon = () => (
  <>
    <path d="M3 13 L13 3" />
    <path d="M7 3 H13 V9" />
  </>
);
