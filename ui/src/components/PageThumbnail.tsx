import { memo, useEffect, useRef, useState } from "react";
import type { PDFPageProxy, RenderTask } from "pdfjs-dist";
import { fitCanvasSize, releaseCanvas } from "../lib/canvas";
import type { PDFDocumentProxy } from "../lib/pdf";

const THUMB_WIDTH = 124;
// The tallest drawing that leaves the label room in the rail's 196 px row.
export const THUMB_MAX_HEIGHT = 160;
const THUMB_DELAY_MS = 35;

/** One page of the rail; draws after a short delay so fast scrolling starts nothing. */
export const PageThumbnail = memo(function PageThumbnail({ pdfDoc, pageNumber }: { pdfDoc: PDFDocumentProxy | null; pageNumber: number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    setDrawn(false);
    const canvas = canvasRef.current;
    if (!pdfDoc) {
      releaseCanvas(canvas);
      return;
    }
    let gone = false;
    let page: PDFPageProxy | undefined;
    let task: RenderTask | undefined;
    const timer = window.setTimeout(async () => {
      try {
        page = await pdfDoc.getPage(pageNumber);
        if (gone) return;
        const rotation = page.rotate || 0;
        const base = page.getViewport({ scale: 1, rotation });
        // Fit the box both ways, so tall pages stay inside their row too.
        const scale = Math.min(THUMB_WIDTH / Math.max(base.width, 1), THUMB_MAX_HEIGHT / Math.max(base.height, 1));
        const viewport = page.getViewport({ scale, rotation });
        const size = fitCanvasSize(viewport.width, viewport.height, window.devicePixelRatio || 1, 2, 1_048_576, 2_048);
        if (!canvas) return;
        canvas.width = size.pixelWidth;
        canvas.height = size.pixelHeight;
        canvas.style.width = `${size.cssWidth}px`;
        canvas.style.height = `${size.cssHeight}px`;
        const ctx = canvas.getContext("2d");
        if (!ctx) return;
        const s = size.effectiveDpr;
        task = page.render({ canvasContext: ctx, viewport, transform: [s, 0, 0, s, 0, 0] });
        await task.promise;
        if (!gone) setDrawn(true);
      } catch {
        // the page number stays visible
      } finally {
        page?.cleanup();
      }
    }, THUMB_DELAY_MS);
    return () => {
      gone = true;
      window.clearTimeout(timer);
      task?.cancel();
      page?.cleanup();
      releaseCanvas(canvas);
    };
  }, [pdfDoc, pageNumber]);

  return (
    <div className="relative flex min-h-[148px] w-[124px] items-center justify-center overflow-hidden border border-gray-300 bg-white" data-testid="thumbnail" data-drawn={drawn || undefined}>
      <canvas ref={canvasRef} className={`block ${drawn ? "outline outline-gray-200" : "absolute opacity-0"}`} />
      {!drawn && <span className="text-sm font-medium text-gray-400">{pageNumber}</span>}
    </div>
  );
});
