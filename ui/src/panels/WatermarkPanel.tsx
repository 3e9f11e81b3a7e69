import { useState } from "react";
import { api, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";
import { isBlank, watermarkOptions } from "./requests";
import { inputClass, Label, NoDocument, RunButton, Slider, useT, useToolRun } from "./ui";

export interface WatermarkPanelProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

export function WatermarkPanel({ docInfo, onSuccess, onError }: WatermarkPanelProps) {
  const t = useT();
  const [text, setText] = useState("CONFIDENTIAL");
  const [fontSize, setFontSize] = useState(44);
  const [opacity, setOpacity] = useState(24);
  const [angle, setAngle] = useState(35);
  const [color, setColor] = useState("#E11D48");
  const [range, setRange] = useState("");
  const [busy, run] = useToolRun();

  if (!docInfo) return <NoDocument />;
  const canRun = !isBlank(text) && !docInfo.encrypted && !busy;

  const apply = () => {
    if (isBlank(text) || docInfo.encrypted) return;
    const doc = docInfo;
    const options = watermarkOptions({ text, fontSize, opacityPercent: opacity, angleDeg: angle, colorHex: color, pageRange: range });
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "watermarked"), "pdf"),
      call: (out) => api.watermarkPdf(doc.path, options, out),
      onReply: onSuccess,
      onError,
    });
  };

  const previewPx = Math.min(28, Math.max(12, fontSize * 0.45));
  return (
    <div className="space-y-3" data-testid="panel-watermark">
      <div className="flex h-28 items-center justify-center overflow-hidden rounded-lg border border-slate-700 bg-white" data-testid="wm-preview">
        <span
          className="font-bold whitespace-nowrap"
          style={{ color, opacity: opacity / 100, fontSize: `${previewPx}px`, transform: `rotate(${-angle}deg)` }}
        >
          {text === "" ? "WATERMARK" : text}
        </span>
      </div>
      <div>
        <Label htmlFor="lmd-wm-text">{t("wmTextLabel")}</Label>
        <input id="lmd-wm-text" data-testid="wm-text" className={inputClass} value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      <Slider label={t("wmFontSize")} min={12} max={120} value={fontSize} shown={String(fontSize)} onChange={setFontSize} testId="wm-font" />
      <Slider label={t("wmOpacity")} min={5} max={90} value={opacity} shown={`${opacity}%`} onChange={setOpacity} testId="wm-opacity" />
      <Slider label={t("wmAngle")} min={-60} max={60} value={angle} shown={`${angle}°`} onChange={setAngle} testId="wm-angle" />
      <div className="flex items-center gap-2">
        <Label htmlFor="lmd-wm-color">{t("wmColor")}</Label>
        <input
          id="lmd-wm-color"
          type="color"
          data-testid="wm-color"
          className="h-7 w-10 cursor-pointer rounded border border-slate-700 bg-slate-950"
          value={color}
          onChange={(e) => setColor(e.target.value.toUpperCase())}
        />
        <span className="font-mono text-xs text-slate-400">{color}</span>
      </div>
      <div>
        <Label htmlFor="lmd-wm-range">{t("wmPageRange")}</Label>
        <input
          id="lmd-wm-range"
          data-testid="wm-range"
          className={inputClass}
          placeholder="all, !1"
          value={range}
          onChange={(e) => setRange(e.target.value)}
        />
      </div>
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="wm-run">
        {t("wmRunBtn")}
      </RunButton>
    </div>
  );
}
