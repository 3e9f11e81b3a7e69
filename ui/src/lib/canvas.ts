export interface CanvasSize {
  cssWidth: number;
  cssHeight: number;
  pixelWidth: number;
  pixelHeight: number;
  effectiveDpr: number;
}

const positive = (v: number) => (Number.isFinite(v) && v > 0 ? v : 1);

/** Canvas backing size for a CSS size, bounded in ratio, area and side length. */
export function fitCanvasSize(
  cssWidth: number,
  cssHeight: number,
  dpr: number,
  maxDpr = 2.5,
  maxPixels = 16_777_216,
  maxSide = 8_192,
): CanvasSize {
  const w = positive(cssWidth);
  const h = positive(cssHeight);
  const ratio = Math.min(Math.max(positive(dpr), 1), Math.max(maxDpr, 1));
  const pw = w * ratio;
  const ph = h * ratio;
  let factor = 1;
  if (pw * ph > maxPixels) factor = Math.min(factor, Math.sqrt(maxPixels / (pw * ph)));
  if (pw > maxSide) factor = Math.min(factor, maxSide / pw);
  if (ph > maxSide) factor = Math.min(factor, maxSide / ph);
  const effectiveDpr = ratio * factor;
  return {
    cssWidth: Math.max(1, Math.floor(w)),
    cssHeight: Math.max(1, Math.floor(h)),
    pixelWidth: Math.max(1, Math.floor(w * effectiveDpr)),
    pixelHeight: Math.max(1, Math.floor(h * effectiveDpr)),
    effectiveDpr,
  };
}

/** Frees a canvas's pixel memory now instead of at collection. */
export function releaseCanvas(canvas: HTMLCanvasElement | null | undefined): void {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}
