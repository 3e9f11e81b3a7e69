import { useDeferredValue, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { AlertTriangle, LockKeyhole, X } from "lucide-react";
import type { PDFPageProxy, RenderTask } from "pdfjs-dist";
import { useI18n } from "../i18n";
import { fitCanvasSize, releaseCanvas } from "../lib/canvas";
import { mark } from "../lib/marks";
import { searchPages } from "../lib/search";
import type { Annotation } from "../lib/types";
import { fitZoom, zoomIn, zoomOut } from "../lib/zoom";
import type { WorkbenchState } from "../state/useWorkbenchState";
import { ReaderToolbar, type ReaderTool } from "./ReaderToolbar";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function newAnnotationId(): string {
  const rand = Math.random().toString(36).slice(2, 7).padEnd(5, "0");
  return `${Date.now()}-${rand}`;
}

interface DrawJob {
  cancelled: boolean;
  page?: PDFPageProxy;
  task?: RenderTask;
}

function cancelJob(job: DrawJob | null): void {
  if (!job) return;
  job.cancelled = true;
  job.task?.cancel();
  job.page?.cleanup();
}

export function ReaderView({ wb }: { wb: WorkbenchState }) {
  const { t } = useI18n();
  const { pdfDoc, docInfo, currentPage, zoom, previewRotation, extractedText, textLoading, renderFailure, annotations } = wb;
  const pageCount = docInfo?.pageCount ?? 0;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const jobRef = useRef<DrawJob | null>(null);
  const [frame, setFrame] = useState({ width: 595, height: 842 });
  const [drawing, setDrawing] = useState(false);
  const [query, setQuery] = useState("");
  const [cursor, setCursor] = useState(0);
  const [tool, setTool] = useState<ReaderTool>("none");

  // Draw the current page; at most one drawing is in flight.
  useEffect(() => {
    cancelJob(jobRef.current);
    jobRef.current = null;
    if (!pdfDoc || currentPage < 1 || currentPage > pageCount) {
      // Nothing of this document can be drawn: show no page rather than the previous one.
      releaseCanvas(canvasRef.current);
      setDrawing(false);
      return;
    }
    const job: DrawJob = { cancelled: false };
    jobRef.current = job;
    setDrawing(true);
    void (async () => {
      try {
        const page = await pdfDoc.getPage(currentPage);
        if (job.cancelled) {
          page.cleanup();
          return;
        }
        job.page = page;
        const rotation = ((page.rotate || 0) + previewRotation) % 360;
        const viewport = page.getViewport({ scale: zoom, rotation });
        const size = fitCanvasSize(viewport.width, viewport.height, window.devicePixelRatio || 1, 2.5);
        const canvas = canvasRef.current;
        if (!canvas) return;
        canvas.width = size.pixelWidth;
        canvas.height = size.pixelHeight;
        canvas.style.width = `${size.cssWidth}px`;
        canvas.style.height = `${size.cssHeight}px`;
        setFrame({ width: size.cssWidth, height: size.cssHeight });
        const ctx = canvas.getContext("2d");
        if (!ctx) return;
        const s = size.effectiveDpr;
        job.task = page.render({ canvasContext: ctx, viewport, transform: [s, 0, 0, s, 0, 0] });
        await job.task.promise;
        if (!job.cancelled) mark("page-drawn");
      } catch {
        // a page that cannot be drawn leaves the frame as it was
      } finally {
        job.page?.cleanup();
        if (!job.cancelled) setDrawing(false);
      }
    })();
  }, [pdfDoc, currentPage, pageCount, zoom, previewRotation]);

  useEffect(() => {
    const canvas = canvasRef.current;
    return () => {
      cancelJob(jobRef.current);
      releaseCanvas(canvas);
    };
  }, []);

  const fit = async (mode: "width" | "page") => {
    const stage = stageRef.current;
    if (!pdfDoc || !stage || currentPage < 1 || currentPage > pageCount) return;
    try {
      const page = await pdfDoc.getPage(currentPage);
      try {
        const vp = page.getViewport({ scale: 1, rotation: ((page.rotate || 0) + previewRotation) % 360 });
        const style = getComputedStyle(stage);
        const innerW = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const innerH = stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
        wb.setZoom(fitZoom(mode, vp.width, vp.height, innerW, innerH));
      } finally {
        page.cleanup();
      }
    } catch {
      // nothing to fit
    }
  };

  const deferredQuery = useDeferredValue(query);
  const results = useMemo(() => searchPages(extractedText, deferredQuery), [extractedText, deferredQuery]);
  const totalMatches = results.reduce((sum, r) => sum + r.count, 0);
  const pageResult = results.find((r) => r.pageNumber === currentPage);

  const onQuery = (q: string) => {
    setQuery(q);
    setCursor(0);
  };
  const nextResult = () => {
    if (results.length === 0) return;
    const next = (cursor + 1) % results.length;
    setCursor(next);
    wb.setCurrentPage(results[next]!.pageNumber);
  };

  const pageAnnotations = annotations.filter((a) => a.pageNumber === currentPage);

  const onFrameClick = (e: MouseEvent<HTMLDivElement>) => {
    if (tool === "none" || !frameRef.current) return;
    const rect = frameRef.current.getBoundingClientRect();
    const x = clamp((e.clientX - rect.left) / Math.max(rect.width, 1), 0.02, 0.85);
    const y = clamp((e.clientY - rect.top) / Math.max(rect.height, 1), 0.02, 0.9);
    const used = tool;
    setTool("none");
    if (used === "note") {
      let answer: string | null = null;
      try {
        answer = window.prompt(t("readerNotePrompt"), "");
      } catch {
        answer = null;
      }
      const text = (answer ?? "").trim();
      if (text === "") return;
      wb.addAnnotation({
        id: newAnnotationId(),
        pageNumber: currentPage,
        kind: "note",
        x,
        y,
        width: 0.24,
        height: 0.08,
        text,
        color: "#E11D48",
      });
    } else {
      wb.addAnnotation({
        id: newAnnotationId(),
        pageNumber: currentPage,
        kind: "highlight",
        x: Math.max(0.02, x - 0.12),
        y: Math.max(0.02, y - 0.02),
        width: 0.26,
        height: 0.042,
        text: "",
        color: "rgba(251, 191, 36, 0.36)",
      });
    }
  };

  const pct = (v: number) => `${v * 100}%`;
  const renderAnnotation = (a: Annotation) =>
    a.kind === "highlight" ? (
      <button
        key={a.id}
        type="button"
        aria-label="highlight"
        data-testid="annotation-highlight"
        onClick={(e) => {
          e.stopPropagation();
          wb.deleteAnnotation(a.id);
        }}
        className="absolute z-10 rounded-sm border border-amber-400/50"
        style={{ left: pct(a.x), top: pct(a.y), width: pct(a.width), height: pct(a.height), backgroundColor: a.color }}
      />
    ) : (
      <div
        key={a.id}
        data-testid="annotation-note"
        onClick={(e) => e.stopPropagation()}
        className="absolute z-20 flex max-w-[190px] cursor-default items-start gap-1 rounded-lg border border-rose-800 bg-rose-950 px-2 py-1.5 text-xs text-rose-200 shadow-md"
        style={{ left: pct(a.x), top: pct(a.y) }}
      >
        <span className="min-w-0 break-words whitespace-pre-wrap">{a.text}</span>
        <button
          type="button"
          aria-label="delete note"
          className="shrink-0 rounded p-0.5 text-rose-400 hover:text-rose-200"
          onClick={() => wb.deleteAnnotation(a.id)}
        >
          <X className="h-3 w-3" />
        </button>
      </div>
    );

  return (
    <section className="flex min-w-0 flex-1 flex-col" data-testid="reader">
      <ReaderToolbar
        currentPage={currentPage}
        pageCount={pageCount}
        zoom={zoom}
        query={query}
        totalMatches={totalMatches}
        searchText={textLoading ? "loading" : extractedText ? "ready" : "unavailable"}
        tool={tool}
        pageHasAnnotations={pageAnnotations.length > 0}
        onPage={wb.setCurrentPage}
        onZoomOut={() => wb.setZoom(zoomOut(zoom))}
        onZoomIn={() => wb.setZoom(zoomIn(zoom))}
        onFitWidth={() => void fit("width")}
        onFitPage={() => void fit("page")}
        onRotate={wb.rotatePreview}
        onQuery={onQuery}
        onNextResult={nextResult}
        onTool={setTool}
        onClearMarks={() => wb.clearPageAnnotations(currentPage)}
      />
      {docInfo?.encrypted && (
        <div className="flex shrink-0 items-center gap-2 border-b border-amber-500/30 bg-amber-950 px-4 py-2 text-xs text-amber-300" data-testid="encrypted-warning">
          <AlertTriangle className="h-4 w-4 shrink-0" />
          {t("readerEncryptedWarning")}
        </div>
      )}
      {pageResult && (
        <div className="flex shrink-0 items-center gap-2 border-b border-slate-800 bg-slate-900 px-4 py-1.5 text-xs text-slate-400" data-testid="search-bar">
          <span className="shrink-0 font-medium text-rose-300">
            {t("railPageLabel", { n: currentPage })} · {t("readerSearchMatches", { n: pageResult.count })}
          </span>
          <span className="min-w-0 truncate" data-testid="search-snippet">
            {pageResult.snippet}
          </span>
        </div>
      )}
      <div ref={stageRef} className="lmd-canvas-stage min-h-0 flex-1 overflow-auto p-6" data-testid="stage">
        {renderFailure === "password" && (
          <div
            role="status"
            data-testid="password-notice"
            className="mx-auto mb-6 flex max-w-md items-start gap-3 rounded-xl border border-amber-500/40 bg-amber-950 px-4 py-3 text-sm text-amber-300"
          >
            <LockKeyhole className="mt-0.5 h-5 w-5 shrink-0" aria-hidden />
            <div className="min-w-0 space-y-1">
              <p className="font-semibold">{t("readerPasswordTitle")}</p>
              <p className="text-xs leading-relaxed">
                {t("readerPasswordHint", { panel: t("tbInspector"), section: t("secTitle"), action: t("secUnlockBtn") })}
              </p>
            </div>
          </div>
        )}
        <div
          hidden={renderFailure === "password"}
          ref={frameRef}
          data-testid="page-frame"
          onClick={onFrameClick}
          className={`lmd-page-frame relative mx-auto bg-white ${tool !== "none" ? "cursor-crosshair" : ""}`}
          style={{ width: frame.width, height: frame.height }}
        >
          <canvas ref={canvasRef} data-testid="page-canvas" className="block" />
          {pageAnnotations.map(renderAnnotation)}
          {drawing && (
            <div className="absolute inset-0 z-30 flex items-center justify-center bg-white/70 text-sm text-gray-600" data-testid="reader-loading">
              {t("readerLoading")}
            </div>
          )}
        </div>
      </div>
    </section>
  );
}
