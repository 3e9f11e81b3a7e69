import { useMemo, useRef, useState } from "react";
import { api, isDesktopMode, pickFolder, type OperationResult, type PdfDocumentInfo } from "./host";
import { checkDocumentRange } from "./pageRange";
import { defaultImagePrefix, sanitizeImagePrefix, type ImageFormat } from "./pageImages";
import { exportPageImages, type RenderDocument } from "./pageImageRun";
import { inputClass, Label, NoDocument, QuietButton, RangeMessage, RunButton, Slider, useT } from "./ui";

export interface ExportImagesPanelProps {
  docInfo: PdfDocumentInfo | null;
  pdfDoc: RenderDocument | null;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

const DPIS = [150, 200, 300] as const;

function downloadImage(fileName: string, bytes: Uint8Array, mime: string): string {
  const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: mime }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.click();
  URL.revokeObjectURL(url);
  return fileName;
}

export function ExportImagesPanel({ docInfo, pdfDoc, onSuccess, onError }: ExportImagesPanelProps) {
  const t = useT();
  const [range, setRange] = useState("all");
  const [format, setFormat] = useState<ImageFormat>("png");
  const [quality, setQuality] = useState(90);
  const [dpi, setDpi] = useState<number>(200);
  const [prefix, setPrefix] = useState("");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ current: number; total: number } | null>(null);
  const [savedCount, setSavedCount] = useState<number | null>(null);
  const cancel = useRef(false);

  const check = useMemo(() => (docInfo ? checkDocumentRange(range, docInfo) : null), [range, docInfo]);
  if (!docInfo) return <NoDocument />;
  const doc = docInfo;

  const start = async () => {
    if (busy) return;
    if (!pdfDoc) {
      onError(new Error(t("expImgNoDocLoaded")));
      return;
    }
    if (!check?.ok) return;
    const desktop = isDesktopMode();
    let folder: string | null = null;
    if (desktop) {
      try {
        folder = await pickFolder();
      } catch (e) {
        onError(e);
        return;
      }
      if (!folder) return;
    }
    // Everything the run uses is fixed here; later edits do not reach it.
    const settings = {
      pages: check.pages,
      prefix: sanitizeImagePrefix(prefix, doc.fileName),
      pageCount: doc.pageCount,
      format,
      qualityPercent: quality,
      dpi,
    };
    const mime = format === "png" ? "image/png" : "image/jpeg";
    const renderDoc = pdfDoc;
    const outDir = folder;
    cancel.current = false;
    setBusy(true);
    setSavedCount(null);
    setProgress({ current: 0, total: settings.pages.length });
    try {
      const outcome = await exportPageImages(renderDoc, settings, {
        createCanvas: () => document.createElement("canvas"),
        save: (name, bytes) => (outDir !== null ? api.saveRenderedPageImage(outDir, name, bytes) : Promise.resolve(downloadImage(name, bytes, mime))),
        cancelled: () => cancel.current,
        onProgress: (current, total) => setProgress({ current, total }),
      });
      if (outcome.saved.length > 0) {
        setSavedCount(outcome.saved.length);
        onSuccess({
          outputPath: outcome.saved[0] ?? "",
          outputPaths: outcome.saved,
          pageCount: outcome.saved.length,
          fileSize: outcome.totalBytes,
          summary: t("expImgDoneSummary", { n: outcome.saved.length }),
        });
      }
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  const pct = progress ? Math.round((progress.current / Math.max(1, progress.total)) * 100) : 0;
  return (
    <div className="space-y-3" data-testid="panel-export_images">
      <p className="text-xs text-slate-400">{t("expImgDesc")}</p>
      <div>
        <Label htmlFor="lmd-exp-range">{t("expImgRangeLabel")}</Label>
        <div className="flex items-center gap-2">
          <input id="lmd-exp-range" data-testid="exp-range" className={inputClass} placeholder="1-5, !3" value={range} onChange={(e) => setRange(e.target.value)} />
          {check?.ok ? (
            <span className="shrink-0 rounded bg-rose-950 px-1.5 py-0.5 text-[11px] text-rose-300" data-testid="exp-matched">
              {t("expImgRangeMatched", { n: check.pages.length })}
            </span>
          ) : null}
        </div>
        <RangeMessage message={check && !check.ok ? check.message : null} />
      </div>
      <div>
        <Label>{t("expImgFormatLabel")}</Label>
        <div className="grid grid-cols-2 gap-1">
          <QuietButton pressed={format === "png"} onClick={() => setFormat("png")} testId="exp-png">
            {t("expImgPngLabel")}
          </QuietButton>
          <QuietButton pressed={format === "jpeg"} onClick={() => setFormat("jpeg")} testId="exp-jpeg">
            {t("expImgJpegLabel")}
          </QuietButton>
        </div>
      </div>
      {format === "jpeg" ? (
        <Slider label={t("expImgQualityLabel")} min={60} max={100} value={quality} shown={`${quality}%`} onChange={setQuality} testId="exp-quality" />
      ) : null}
      <div>
        <Label>{t("expImgDpiLabel")}</Label>
        <div className="grid grid-cols-3 gap-1">
          {DPIS.map((d) => (
            <QuietButton key={d} pressed={dpi === d} onClick={() => setDpi(d)} testId={`exp-dpi-${d}`}>
              {d} DPI
            </QuietButton>
          ))}
        </div>
      </div>
      <div>
        <Label htmlFor="lmd-exp-prefix">{t("expImgPrefixLabel")}</Label>
        <input
          id="lmd-exp-prefix"
          data-testid="exp-prefix"
          className={inputClass}
          placeholder={defaultImagePrefix(doc.fileName)}
          value={prefix}
          onChange={(e) => setPrefix(e.target.value)}
        />
      </div>
      {busy && progress ? (
        <div className="space-y-1 rounded-lg border border-slate-700 p-2" data-testid="exp-progress">
          <div className="flex justify-between text-xs text-slate-300">
            <span>{t("expImgProgress", { cur: progress.current, total: progress.total })}</span>
            <span className="font-mono">
              {progress.current} / {progress.total}
            </span>
          </div>
          <div className="h-1.5 overflow-hidden rounded bg-slate-800">
            <div className="h-full bg-rose-600" style={{ width: `${pct}%` }} />
          </div>
        </div>
      ) : null}
      {busy ? (
        <QuietButton onClick={() => (cancel.current = true)} testId="exp-cancel">
          {t("expImgCancelBtn")}
        </QuietButton>
      ) : (
        <RunButton onClick={start} disabled={!check?.ok || !pdfDoc} testId="exp-run">
          {t("expImgRunBtn")}
        </RunButton>
      )}
      {!busy && savedCount ? (
        <div className="rounded-lg border border-emerald-500/40 bg-emerald-950 p-2 text-xs text-emerald-300" data-testid="exp-done">
          {t("expImgDoneSummary", { n: savedCount })}
        </div>
      ) : null}
    </div>
  );
}
