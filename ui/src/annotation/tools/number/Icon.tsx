export const NumberIcon = () => (
  <>
    <circle cx="8" cy="8" r="6.5" />
    <text x="8" y="11.2" textAnchor="middle" fontSize="9" fontWeight="bold" fill="currentColor" stroke="none">1</text>
  </>
);
