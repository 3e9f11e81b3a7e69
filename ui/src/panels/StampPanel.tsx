import { useEffect, useMemo, useState } from "react";
import { api, baseName, pickImageFile, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";
import { checkDocumentRange } from "./pageRange";
import {
  hasSlotText,
  headerFooterOptions,
  imageStampOptions,
  isBlank,
  parseBatesDigits,
  parseBatesStart,
  parseStartNumber,
  previewSlot,
  usesBates,
  type HeaderFooterSlots,
  type StampPosition,
} from "./requests";
import { inputClass, Label, NoDocument, NumberField, QuietButton, RangeMessage, RunButton, Slider, useT, useToolRun } from "./ui";
import type { TextKey } from "../i18n";

export interface StampPanelProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

export function StampPanel(props: StampPanelProps) {
  const t = useT();
  const [tab, setTab] = useState<"hf" | "seal">("hf");
  const tabButton = (id: "hf" | "seal", key: TextKey) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      data-testid={`stamp-tab-${id}`}
      onClick={() => setTab(id)}
      className={`flex-1 rounded-md px-2 py-1.5 text-xs font-semibold ${
        tab === id ? "bg-rose-600 text-white" : "bg-slate-800 text-slate-300 hover:bg-slate-700"
      }`}
    >
      {t(key)}
    </button>
  );
  return (
    <div className="space-y-3" data-testid="panel-stamp">
      <div className="flex gap-1" role="tablist">
        {tabButton("hf", "stampTabHeaderFooter")}
        {tabButton("seal", "stampTabImageSeal")}
      </div>
      {!props.docInfo ? <NoDocument /> : tab === "hf" ? <HeaderFooterTab {...props} docInfo={props.docInfo} /> : <SealTab {...props} docInfo={props.docInfo} />}
    </div>
  );
}

const SLOT_PLACEHOLDERS = ["hfSlotLeft", "hfSlotCenter", "hfSlotRight"] as const;

const INITIAL_SLOTS: HeaderFooterSlots = {
  headerLeft: "",
  headerCenter: "",
  headerRight: "",
  footerLeft: "",
  footerCenter: "第 {page} 页 / 共 {total} 页",
  footerRight: "",
};

/** A range field that is checked while it is not blank. */
function useOptionalRangeCheck(range: string, doc: PdfDocumentInfo) {
  return useMemo(() => (isBlank(range) ? null : checkDocumentRange(range, doc)), [range, doc]);
}

function HeaderFooterTab({ docInfo, onSuccess, onError }: StampPanelProps & { docInfo: PdfDocumentInfo }) {
  const t = useT();
  const [slots, setSlots] = useState<HeaderFooterSlots>(INITIAL_SLOTS);
  const [range, setRange] = useState("");
  const [startNumber, setStartNumber] = useState(1);
  const [batesPrefix, setBatesPrefix] = useState("DOC-");
  const [batesStart, setBatesStart] = useState(1);
  const [batesDigits, setBatesDigits] = useState(4);
  const [fontSize, setFontSize] = useState(10);
  const [margin, setMargin] = useState(28);
  const [color, setColor] = useState("#475569");
  const [opacity, setOpacity] = useState(85);
  const [busy, run] = useToolRun();

  const check = useOptionalRangeCheck(range, docInfo);
  const bates = usesBates(slots);
  const rangeOk = check === null || check.ok;
  const canRun = hasSlotText(slots) && rangeOk && !docInfo.encrypted && !busy;

  const preset = (patch: Partial<HeaderFooterSlots>) => setSlots((s) => ({ ...s, ...patch }));
  const previewValues = { startNumber, pageCount: docInfo.pageCount, batesPrefix, batesStart, batesDigits };

  const apply = () => {
    if (!hasSlotText(slots) || !rangeOk || docInfo.encrypted) return;
    const doc = docInfo;
    const options = headerFooterOptions(slots, {
      pageRange: range,
      startNumber,
      batesPrefix,
      batesStart,
      batesDigits,
      fontSize,
      marginPt: margin,
      colorHex: color,
      opacityPercent: opacity,
    });
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, bates ? "bates" : "numbered"), "pdf"),
      call: (out) => api.stampHeaderFooterPdf(doc.path, options, out),
      onReply: onSuccess,
      onError,
    });
  };

  const slotRow = (label: TextKey, keys: Array<keyof HeaderFooterSlots>) => (
    <div>
      <Label>{t(label)}</Label>
      <div className="grid grid-cols-3 gap-1">
        {keys.map((k, i) => (
          <input
            key={k}
            aria-label={`${t(label)} ${t(SLOT_PLACEHOLDERS[i] ?? "hfSlotCenter")}`}
            data-testid={`hf-${k}`}
            className={inputClass}
            placeholder={t(SLOT_PLACEHOLDERS[i] ?? "hfSlotCenter")}
            value={slots[k]}
            onChange={(e) => setSlots((s) => ({ ...s, [k]: e.target.value }))}
          />
        ))}
      </div>
    </div>
  );

  const previewRow = (keys: Array<keyof HeaderFooterSlots>, testId: string) => (
    <div className="grid grid-cols-3 gap-1 text-[9px]" style={{ color, opacity: opacity / 100 }} data-testid={testId}>
      {keys.map((k, i) => (
        <span key={k} className={`truncate ${["text-left", "text-center", "text-right"][i]}`}>
          {previewSlot(slots[k], previewValues)}
        </span>
      ))}
    </div>
  );

  return (
    <div className="space-y-3" data-testid="stamp-hf">
      <div>
        <Label>{t("hfPresetsLabel")}</Label>
        <div className="grid grid-cols-2 gap-1">
          <QuietButton testId="hf-preset-cn" onClick={() => preset({ footerLeft: "", footerCenter: "第 {page} 页 / 共 {total} 页", footerRight: "" })}>
            {t("hfPresetCnPage")}
          </QuietButton>
          <QuietButton testId="hf-preset-en" onClick={() => preset({ footerLeft: "", footerCenter: "Page {page} of {total}", footerRight: "" })}>
            {t("hfPresetEnPage")}
          </QuietButton>
          <QuietButton testId="hf-preset-bates" onClick={() => preset({ headerRight: "{bates}", footerCenter: "Page {page} of {total}" })}>
            {t("hfPresetBates")}
          </QuietButton>
          <QuietButton testId="hf-preset-skip" onClick={() => setRange("all, !1")}>
            {t("hfPresetSkipCover")}
          </QuietButton>
        </div>
      </div>
      <div className="flex h-24 flex-col justify-between rounded-lg border border-slate-700 bg-white px-2 py-1.5" data-testid="hf-preview">
        {previewRow(["headerLeft", "headerCenter", "headerRight"], "hf-preview-header")}
        <div className="space-y-1 px-2">
          <div className="h-1 rounded bg-gray-200" />
          <div className="h-1 w-5/6 rounded bg-gray-200" />
          <div className="h-1 w-2/3 rounded bg-gray-200" />
        </div>
        {previewRow(["footerLeft", "footerCenter", "footerRight"], "hf-preview-footer")}
      </div>
      <p className="text-[11px] text-slate-500">{t("hfPlaceholdersHint")}</p>
      {slotRow("hfHeaderRow", ["headerLeft", "headerCenter", "headerRight"])}
      {slotRow("hfFooterRow", ["footerLeft", "footerCenter", "footerRight"])}
      <div>
        <Label htmlFor="lmd-hf-range">{t("wmPageRange")}</Label>
        <input id="lmd-hf-range" data-testid="hf-range" className={inputClass} placeholder="all, !1" value={range} onChange={(e) => setRange(e.target.value)} />
        <RangeMessage message={check && !check.ok ? check.message : null} />
      </div>
      <div>
        <Label htmlFor="lmd-hf-start">{t("hfStartNumber")}</Label>
        <NumberField
          id="lmd-hf-start"
          testId="hf-start"
          min={1}
          value={startNumber}
          parse={parseStartNumber}
          onChange={setStartNumber}
        />
      </div>
      {bates ? (
        <div className="space-y-2 rounded-lg border border-slate-700 p-2" data-testid="hf-bates">
          <h4 className="text-xs font-semibold text-slate-200">{t("hfBatesSection")}</h4>
          <div className="grid grid-cols-3 gap-1">
            <div>
              <Label htmlFor="lmd-bates-prefix">{t("hfBatesPrefix")}</Label>
              <input id="lmd-bates-prefix" data-testid="hf-bates-prefix" className={inputClass} value={batesPrefix} onChange={(e) => setBatesPrefix(e.target.value)} />
            </div>
            <div>
              <Label htmlFor="lmd-bates-start">{t("hfBatesStart")}</Label>
              <NumberField
                id="lmd-bates-start"
                testId="hf-bates-start"
                min={0}
                value={batesStart}
                parse={parseBatesStart}
                onChange={setBatesStart}
              />
            </div>
            <div>
              <Label htmlFor="lmd-bates-digits">{t("hfBatesDigits")}</Label>
              <NumberField
                id="lmd-bates-digits"
                testId="hf-bates-digits"
                min={3}
                max={10}
                value={batesDigits}
                parse={parseBatesDigits}
                onChange={setBatesDigits}
              />
            </div>
          </div>
        </div>
      ) : null}
      <Slider label={t("wmFontSize")} min={6} max={36} value={fontSize} shown={`${fontSize}pt`} onChange={setFontSize} />
      <Slider label={t("hfMarginLabel")} min={12} max={96} value={margin} shown={`${margin}pt`} onChange={setMargin} />
      <div className="flex items-center gap-2">
        <Label htmlFor="lmd-hf-color">{t("wmColor")}</Label>
        <input
          id="lmd-hf-color"
          type="color"
          className="h-7 w-10 cursor-pointer rounded border border-slate-700 bg-slate-950"
          value={color}
          onChange={(e) => setColor(e.target.value)}
        />
        <span className="font-mono text-xs text-slate-400">{color}</span>
      </div>
      <Slider label={t("wmOpacity")} min={10} max={100} value={opacity} shown={`${opacity}%`} onChange={setOpacity} />
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="hf-run">
        {bates ? t("hfRunBtnBates") : t("hfRunBtn")}
      </RunButton>
    </div>
  );
}

const POSITIONS: Array<[StampPosition, TextKey]> = [
  ["top-left", "imgStampPosTL"],
  ["top-right", "imgStampPosTR"],
  ["center", "imgStampPosCenter"],
  ["bottom-left", "imgStampPosBL"],
  ["bottom-right", "imgStampPosBR"],
  ["custom", "imgStampPosCustom"],
];

/** Object URL of the image's preview bytes; a late answer for an earlier path is dropped. */
function useImagePreview(path: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!path) return;
    let current = true;
    let made: string | null = null;
    api
      .readImagePreviewBytes(path)
      .then((bytes) => {
        if (!current) return;
        made = URL.createObjectURL(new Blob([new Uint8Array(bytes)]));
        setUrl(made);
      })
      .catch(() => {
        if (current) setUrl(null);
      });
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return url;
}

function SealTab({ docInfo, onSuccess, onError }: StampPanelProps & { docInfo: PdfDocumentInfo }) {
  const t = useT();
  const [imagePath, setImagePath] = useState<string | null>(null);
  const [position, setPosition] = useState<StampPosition>("bottom-right");
  const [x, setX] = useState(80);
  const [y, setY] = useState(85);
  const [width, setWidth] = useState(22);
  const [opacity, setOpacity] = useState(92);
  const [margin, setMargin] = useState(36);
  const [range, setRange] = useState("last");
  const [busy, run] = useToolRun();
  const preview = useImagePreview(imagePath);
  const check = useOptionalRangeCheck(range, docInfo);
  const rangeOk = check === null || check.ok;
  const canRun = !!imagePath && rangeOk && !docInfo.encrypted && !busy;

  const pick = async () => {
    try {
      const p = await pickImageFile();
      if (p) setImagePath(p);
    } catch (e) {
      onError(e);
    }
  };

  const apply = () => {
    if (!imagePath || !rangeOk || docInfo.encrypted) return;
    const doc = docInfo;
    const image = imagePath;
    const options = imageStampOptions({
      pageRange: range,
      position,
      xPercent: x,
      yPercent: y,
      widthPercent: width,
      opacityPercent: opacity,
      marginPt: margin,
    });
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "signed"), "pdf"),
      call: (out) => api.stampImageOnPdf(doc.path, image, options, out),
      onReply: onSuccess,
      onError,
    });
  };

  return (
    <div className="space-y-3" data-testid="stamp-seal">
      <p className="text-[11px] text-slate-500">{t("imgStampAlphaHint")}</p>
      {preview && imagePath ? (
        <div className="space-y-1 rounded-lg border border-slate-700 bg-white p-2 text-center">
          <img src={preview} alt="Stamp preview" data-testid="seal-preview" className="mx-auto max-h-24 object-contain" style={{ opacity: opacity / 100 }} />
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-left text-xs text-gray-600" title={imagePath}>
              {baseName(imagePath)}
            </span>
            <QuietButton onClick={pick} testId="seal-change">
              {t("imgStampChangeBtn")}
            </QuietButton>
          </div>
        </div>
      ) : (
        <QuietButton onClick={pick} testId="seal-pick">
          {t("imgStampPickBtn")}
        </QuietButton>
      )}
      <div>
        <Label>{t("imgStampPosLabel")}</Label>
        <div className="grid grid-cols-3 gap-1">
          {POSITIONS.map(([value, key]) => (
            <QuietButton key={value} pressed={position === value} onClick={() => setPosition(value)} testId={`seal-pos-${value}`}>
              {t(key)}
            </QuietButton>
          ))}
        </div>
      </div>
      {position === "custom" ? (
        <>
          <Slider label={t("imgStampCustomX")} min={5} max={95} value={x} shown={`${x}%`} onChange={setX} testId="seal-x" />
          <Slider label={t("imgStampCustomY")} min={5} max={95} value={y} shown={`${y}%`} onChange={setY} testId="seal-y" />
        </>
      ) : null}
      <Slider label={t("imgStampWidthLabel")} min={5} max={80} value={width} shown={`${width}%`} onChange={setWidth} testId="seal-width" />
      <Slider label={t("wmOpacity")} min={10} max={100} value={opacity} shown={`${opacity}%`} onChange={setOpacity} />
      <Slider label={t("imgStampMarginLabel")} min={0} max={144} value={margin} shown={`${margin}pt`} onChange={setMargin} />
      <div>
        <Label htmlFor="lmd-seal-range">{t("imgStampRangeLabel")}</Label>
        <input id="lmd-seal-range" data-testid="seal-range" className={inputClass} placeholder="last" value={range} onChange={(e) => setRange(e.target.value)} />
        <RangeMessage message={check && !check.ok ? check.message : null} />
      </div>
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="seal-run">
        {t("imgStampRunBtn")}
      </RunButton>
    </div>
  );
}
