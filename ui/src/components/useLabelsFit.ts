// Whether the header bar can show its labels. The bar is laid out with labels,
// the document's name giving way first (CSS shrinks only the title); when even
// that leaves a button out of the bar, or would cut the product's own name,
// the labels give way to icons. Any change of the bar's size or texts tries the
// labels again, before the browser paints.
import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

const SLACK = 0.5;

function labelsFit(bar: HTMLElement, appName: HTMLElement | null): boolean {
  const style = getComputedStyle(bar);
  const end = bar.getBoundingClientRect().right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
  for (const child of Array.from(bar.children)) {
    if (child.getBoundingClientRect().right > end + SLACK) return false;
  }
  // a hidden title (narrow window) has no client box and cannot be cut
  if (appName && appName.getClientRects().length > 0 && appName.scrollWidth > appName.clientWidth + SLACK) return false;
  return true;
}

/** texts: anything whose change can alter the widths (language, theme, file name). */
export function useLabelsFit(bar: RefObject<HTMLElement | null>, appName: RefObject<HTMLElement | null>, texts: string): boolean {
  const [fit, setFit] = useState(true);
  const [size, setSize] = useState(0);

  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // Judged before this frame is painted, so a bar that no longer fits is never shown.
    const observer = new ResizeObserver(() => flushSync(() => setSize((n) => n + 1)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [bar]);

  useLayoutEffect(() => setFit(true), [size, texts]);

  // After every render: only a layout with labels is judged.
  useLayoutEffect(() => {
    if (fit && bar.current && !labelsFit(bar.current, appName.current)) setFit(false);
  });

  return fit;
}
