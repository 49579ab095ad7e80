// The card list: the day groups with only the cards in view (and a screen around them) drawn,
// the rest space of its height, and the word when the cards drawn come near the end of what
// is loaded.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { CaptureRow } from '../../shell/types';
import { CARD_GAP, GROUP_HEAD_H, gridLayout, gridWindow, type DayGroup } from './archiveModel';

/** Scrolled content is drawn again only when it crosses a band of this height. */
const SCROLL_BAND = 200;
/** Horizontal padding of the list (the style sheet's). */
const LIST_PAD_X = 32;

interface CardGridProps {
  groups: readonly DayGroup[];
  header(g: DayGroup): string;
  card(row: CaptureRow): ReactNode;
  empty: ReactNode | null;
  onScroll(): void;
  /** The cards drawn come near the end of what is loaded. */
  onNearEnd(): void;
}

/** The day groups with the cards in view and a screen around them; the rest is space of its height. */
export function CardGrid({ groups, header, card, empty, onScroll, onNearEnd }: CardGridProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0, top: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setBox((b) => (b.width === el.clientWidth && b.height === el.clientHeight ? b : { ...b, width: el.clientWidth, height: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const layout = gridLayout(box.width - LIST_PAD_X);
  const screen = Math.max(box.height, 400);
  const band = Math.floor(box.top / SCROLL_BAND) * SCROLL_BAND;
  const drawn = gridWindow(groups, layout, band - screen, band + SCROLL_BAND + 2 * screen);
  const nearEnd = drawn.height - (box.top + screen) < 2 * screen;
  useEffect(() => {
    if (nearEnd && empty === null) onNearEnd();
  });
  return (
    <div
      className="ar-list"
      ref={ref}
      onScroll={(e) => {
        onScroll();
        const top = e.currentTarget.scrollTop;
        setBox((b) => (Math.floor(b.top / SCROLL_BAND) === Math.floor(top / SCROLL_BAND) ? b : { ...b, top }));
      }}
    >
      {empty ??
        drawn.parts.map((p) =>
          p.kind === 'space' ? (
            <div key={p.key} className="ar-space" style={{ height: p.height }} />
          ) : (
            <section key={p.group.day} className="ar-group">
              <h2 className="ar-group-head" style={{ height: GROUP_HEAD_H }}>
                {header(p.group)}
              </h2>
              {p.before > 0 && <div className="ar-space" style={{ height: p.before }} />}
              <div
                className="ar-grid"
                style={{ gridTemplateColumns: `repeat(${layout.cols}, minmax(0, 1fr))`, gridAutoRows: `${layout.rowH}px`, gap: CARD_GAP }}
              >
                {p.entries.map(card)}
              </div>
              {p.after > 0 && <div className="ar-space" style={{ height: p.after }} />}
            </section>
          ),
        )}
    </div>
  );
}
