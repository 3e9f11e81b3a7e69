import { useMemo, useState } from "react";
import { FilePlus2 } from "lucide-react";
import { api, pickFolder, pickPdfFiles, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";
import { checkDocumentRange } from "./pageRange";
import { isBrowserPath, parseChunkSize } from "./requests";
import { inputClass, Label, NoDocument, NumberField, PathList, QuietButton, RangeMessage, RunButton, Section, useT, useToolRun } from "./ui";

export interface MergeSplitPanelProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

export function MergeSplitPanel({ docInfo, onSuccess, onError }: MergeSplitPanelProps) {
  const t = useT();
  // Filled once, when the panel opens.
  const [paths, setPaths] = useState<string[]>(() => (docInfo && !isBrowserPath(docInfo.path) ? [docInfo.path] : []));
  const [range, setRange] = useState("1-3");
  const [chunkSize, setChunkSize] = useState(1);
  const [busy, run, running] = useToolRun();

  const check = useMemo(() => (docInfo ? checkDocumentRange(range, docInfo) : null), [range, docInfo]);
  const canMerge = paths.length >= 2 && !busy;
  const canExtract = !!docInfo && !!check?.ok && !docInfo.encrypted && !busy;
  const canSplit = !!docInfo && !docInfo.encrypted && !busy;

  const addFiles = async () => {
    try {
      const chosen = await pickPdfFiles(true);
      if (chosen.length) setPaths((p) => [...p, ...chosen]);
    } catch (e) {
      onError(e);
    }
  };

  const merge = () => {
    if (paths.length < 2) return;
    const inputs = paths.slice();
    void run({
      tool: "merge",
      pick: () => pickSavePath("Lumadoc_merged.pdf", "pdf"),
      call: (out) => api.mergePdfFiles(inputs, out),
      onReply: onSuccess,
      onError,
    });
  };

  const extract = () => {
    if (!docInfo || !check?.ok || docInfo.encrypted) return;
    const doc = docInfo;
    const text = range; // sent exactly as typed
    void run({
      tool: "extract",
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "extracted"), "pdf"),
      call: (out) => api.extractPdfPages(doc.path, text, out),
      onReply: onSuccess,
      onError,
    });
  };

  const split = () => {
    if (!docInfo || docInfo.encrypted) return;
    const doc = docInfo;
    const size = chunkSize;
    void run({ tool: "split", pick: pickFolder, call: (dir) => api.splitPdfDocument(doc.path, size, dir), onReply: onSuccess, onError });
  };

  return (
    <div className="space-y-4" data-testid="panel-merge_split">
      <Section title={t("mergeSectionTitle")}>
        <div className="flex gap-2">
          <QuietButton onClick={addFiles} testId="merge-add">
            <FilePlus2 size={14} />
            {t("mergeAddFiles")} ({paths.length})
          </QuietButton>
          {paths.length > 0 ? (
            <QuietButton onClick={() => setPaths([])} testId="merge-clear">
              {t("mergeClear")}
            </QuietButton>
          ) : null}
        </div>
        <PathList paths={paths} onChange={setPaths} />
        <RunButton onClick={merge} disabled={!canMerge} busy={running === "merge"} testId="merge-run">
          {t("mergeRunBtn")}
        </RunButton>
      </Section>

      <Section title={t("splitSectionTitle")}>
        {!docInfo ? (
          <NoDocument />
        ) : (
          <>
            <div>
              <Label htmlFor="lmd-extract-range">{t("splitRangeLabel")}</Label>
              <input
                id="lmd-extract-range"
                data-testid="extract-range"
                className={inputClass}
                placeholder="1-3, 5, odd, !1"
                value={range}
                onChange={(e) => setRange(e.target.value)}
              />
              <RangeMessage message={check && !check.ok ? check.message : null} />
            </div>
            <RunButton onClick={extract} disabled={!canExtract} busy={running === "extract"} testId="extract-run">
              {t("splitExtractBtn")}
            </RunButton>
            <div>
              <Label htmlFor="lmd-chunk">{t("splitChunkLabel")}</Label>
              <div className="flex gap-2">
                <NumberField
                  id="lmd-chunk"
                  testId="split-chunk"
                  min={1}
                  max={Math.max(1, docInfo.pageCount)}
                  value={chunkSize}
                  parse={parseChunkSize}
                  onChange={setChunkSize}
                />
                <QuietButton onClick={split} disabled={!canSplit} busy={running === "split"} testId="split-run">
                  {t("splitChunkBtn")}
                </QuietButton>
              </div>
            </div>
          </>
        )}
      </Section>
    </div>
  );
}
