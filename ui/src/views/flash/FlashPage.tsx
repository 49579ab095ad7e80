/** A white frame that blinks once; the native side shows and removes the window. */
export function FlashPage() {
  return <div className="flash-frame" />;
}
