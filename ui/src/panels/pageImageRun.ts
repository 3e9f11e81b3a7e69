// The page-image export loop: one page after another, render, encode, save.
import { canvasSize, dpiScale, encoderQuality, IMAGE_FORMATS, pageImageFileName, type ImageFormat } from "./pageImages";

export interface RenderViewport {
  width: number;
  height: number;
}

export interface RenderPage {
  getViewport(opts: { scale: number }): RenderViewport;
  render(opts: { canvasContext: CanvasRenderingContext2D; viewport: RenderViewport }): { promise: Promise<unknown> };
  cleanup(): unknown;
}

export interface RenderDocument {
  getPage(n: number): Promise<RenderPage>;
}

export interface ExportSettings {
  pages: number[];
  prefix: string;
  pageCount: number;
  format: ImageFormat;
  qualityPercent: number;
  dpi: number;
}

export interface ExportDeps {
  createCanvas: () => HTMLCanvasElement;
  /** Writes one image and answers where it went (a path, or the file name for a download). */
  save: (fileName: string, bytes: Uint8Array) => Promise<string>;
  cancelled: () => boolean;
  onProgress: (current: number, total: number) => void;
}

export interface ExportOutcome {
  saved: string[];
  totalBytes: number;
}

function encode(canvas: HTMLCanvasElement, mime: string, quality: number | undefined): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, mime, quality));
}

// The largest canvas the web view draws reliably; beyond it toBlob gives
// nothing or a blank image, so such a page is refused up front.
const MAX_CANVAS_AREA = 268_435_456;
const MAX_CANVAS_SIDE = 32_767;

/**
 * Exports the pages in order. Cancelling stops before the next page; the first
 * failure ends the run and is thrown, leaving the images already written.
 */
export async function exportPageImages(doc: RenderDocument, s: ExportSettings, deps: ExportDeps): Promise<ExportOutcome> {
  const { mime } = IMAGE_FORMATS[s.format];
  const quality = encoderQuality(s.format, s.qualityPercent);
  const scale = dpiScale(s.dpi);
  const saved: string[] = [];
  let totalBytes = 0;
  const canvas = deps.createCanvas();
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Failed to acquire 2D canvas context");
    for (let i = 0; i < s.pages.length; i++) {
      if (deps.cancelled()) break;
      const pageNumber = s.pages[i] as number;
      deps.onProgress(i + 1, s.pages.length);
      const page = await doc.getPage(pageNumber);
      try {
        const viewport = page.getViewport({ scale });
        const size = canvasSize(viewport.width, viewport.height);
        if (size.width > MAX_CANVAS_SIDE || size.height > MAX_CANVAS_SIDE || size.width * size.height > MAX_CANVAS_AREA) {
          throw new Error(`Page ${pageNumber} is too large to render at ${s.dpi} DPI`);
        }
        canvas.width = size.width;
        canvas.height = size.height;
        ctx.fillStyle = "#FFFFFF";
        ctx.fillRect(0, 0, size.width, size.height);
        await page.render({ canvasContext: ctx, viewport }).promise;
        const blob = await encode(canvas, mime, quality);
        if (!blob || blob.size === 0) throw new Error("Canvas encoding returned an empty blob");
        const bytes = new Uint8Array(await blob.arrayBuffer());
        totalBytes += bytes.byteLength;
        saved.push(await deps.save(pageImageFileName(s.prefix, pageNumber, s.pageCount, s.format), bytes));
      } finally {
        canvas.width = 0;
        canvas.height = 0;
        page.cleanup();
      }
    }
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
  return { saved, totalBytes };
}
