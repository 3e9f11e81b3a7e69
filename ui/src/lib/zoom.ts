export const MIN_ZOOM = 0.35;
export const MAX_ZOOM = 3.5;
const STEP = 0.15;

const hundredths = (v: number) => Math.round(v * 100) / 100;

export const zoomOut = (zoom: number) => Math.max(MIN_ZOOM, hundredths(zoom - STEP));
export const zoomIn = (zoom: number) => Math.min(MAX_ZOOM, hundredths(zoom + STEP));
export const clampZoom = (factor: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, hundredths(factor)));

/** Zoom for Fit Width / Fit Page from the page size at scale 1 and the stage's inner size. */
export function fitZoom(
  mode: "width" | "page",
  pageWidth: number,
  pageHeight: number,
  stageWidth: number,
  stageHeight: number,
): number {
  const availW = Math.max(240, stageWidth - 64);
  const availH = Math.max(240, stageHeight - 56);
  const byWidth = availW / Math.max(pageWidth, 1);
  const factor = mode === "width" ? byWidth : Math.min(byWidth, availH / Math.max(pageHeight, 1));
  return clampZoom(factor);
}

export function nextTheme(theme: string): "light" | "eyecare" | "dark" {
  if (theme === "light") return "eyecare";
  if (theme === "eyecare") return "dark";
  return "light";
}

export function nextLanguage(language: string): "zh-cn" | "en" {
  return language === "zh-cn" ? "en" : "zh-cn";
}
