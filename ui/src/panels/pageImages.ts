// Naming and scaling of exported page images.

export type ImageFormat = "png" | "jpeg";

export const IMAGE_FORMATS: Record<ImageFormat, { mime: string; ext: string }> = {
  png: { mime: "image/png", ext: "png" },
  jpeg: { mime: "image/jpeg", ext: "jpg" },
};

const MAX_PREFIX = 60;

function fileBaseName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

/** The document's name without a final ".pdf", as the prefix field's placeholder shows it. */
export function defaultImagePrefix(fileName: string): string {
  return fileBaseName(fileName).replace(/\.pdf$/i, "");
}

export function sanitizeImagePrefix(prefixText: string, fileName: string): string {
  let p = prefixText.trim();
  if (p === "") p = defaultImagePrefix(fileName);
  // One dot for a run of dots: the back end refuses any name holding "..".
  p = p.replace(/[\\/:*?"<>|\s]+/g, "_").replace(/\.{2,}/g, ".").replace(/^_+|_+$/g, "");
  // Cut at 60 UTF-16 units, but never through the middle of a surrogate pair.
  if (p.length > MAX_PREFIX) {
    let cut = MAX_PREFIX;
    const code = p.charCodeAt(cut - 1);
    if (code >= 0xd800 && code <= 0xdbff) cut -= 1;
    p = p.slice(0, cut);
  }
  return p === "" ? "page" : p;
}

export function pageNumberWidth(pageCount: number): number {
  return Math.max(3, String(Math.max(0, Math.trunc(pageCount))).length);
}

export function pageImageFileName(prefix: string, page: number, pageCount: number, format: ImageFormat): string {
  return `${prefix}_p${String(page).padStart(pageNumberWidth(pageCount), "0")}.${IMAGE_FORMATS[format].ext}`;
}

/** Renderer scale for a resolution: the page's points are 1/72 inch. */
export function dpiScale(dpi: number): number {
  return dpi / 72;
}

/** The encoder's quality argument: a fraction for JPEG, nothing for PNG. */
export function encoderQuality(format: ImageFormat, qualityPercent: number): number | undefined {
  return format === "jpeg" ? qualityPercent / 100 : undefined;
}

/** Canvas size for a viewport: rounded, at least one pixel each way. */
export function canvasSize(width: number, height: number): { width: number; height: number } {
  return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
}
