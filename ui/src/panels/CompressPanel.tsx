import { useState } from "react";
import { api, formatBytes, pickSavePath, suffixedFileName, type CompressReport, type PdfDocumentInfo } from "./host";
import { formatSavings } from "./requests";
import { NoDocument, RunButton, useT, useToolRun } from "./ui";

export interface CompressPanelProps {
  docInfo: PdfDocumentInfo | null;
  onReport: (r: CompressReport) => void;
  onError: (e: unknown) => void;
}

export function CompressPanel({ docInfo, onReport, onError }: CompressPanelProps) {
  const t = useT();
  const [report, setReport] = useState<CompressReport | null>(null);
  const [busy, run] = useToolRun();
  if (!docInfo) return <NoDocument />;
  const canRun = !docInfo.encrypted && !busy;

  const apply = () => {
    if (docInfo.encrypted) return;
    const doc = docInfo;
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "optimized"), "pdf"),
      call: (out) => api.compressPdfDocument(doc.path, out),
      onReply: (r) => {
        setReport(r);
        onReport(r);
      },
      onError,
    });
  };

  const cell = (label: string, value: string, id: string) => (
    <div className="rounded-md bg-slate-950 p-2">
      <div className="text-[11px] text-slate-500">{label}</div>
      <div className="font-mono text-sm text-slate-100" data-testid={id}>
        {value}
      </div>
    </div>
  );

  return (
    <div className="space-y-3" data-testid="panel-compress">
      <p className="text-xs text-slate-400">{t("compressDesc")}</p>
      <p className="text-sm text-slate-300">
        {t("metaFileSize")}: <span className="font-mono">{formatBytes(docInfo.fileSize)}</span>
      </p>
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="compress-run">
        {t("compressRunBtn")}
      </RunButton>
      {report ? (
        <div className="grid grid-cols-2 gap-2" data-testid="compress-report">
          {cell(t("compressBefore"), formatBytes(report.beforeBytes), "compress-before")}
          {cell(t("compressAfter"), formatBytes(report.afterBytes), "compress-after")}
          {cell(t("compressSavings"), formatSavings(report.savingsPercent), "compress-savings")}
          {cell(t("compressPruned"), String(report.prunedObjects), "compress-pruned")}
        </div>
      ) : null}
    </div>
  );
}
