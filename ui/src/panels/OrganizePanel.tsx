import { useEffect, useState } from "react";
import { ArrowDown, ArrowUp, RotateCw, Trash2, Undo2 } from "lucide-react";
import { api, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";
import { initialOrganizeRows, moveItem, organizePlan, rotateRow, type OrganizeRow } from "./requests";
import { NoDocument, QuietButton, RunButton, useT, useToolRun } from "./ui";

export interface OrganizePanelProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
  onSelectPage: (page: number) => void;
}

export function OrganizePanel({ docInfo, onSuccess, onError, onSelectPage }: OrganizePanelProps) {
  const t = useT();
  const [rows, setRows] = useState<OrganizeRow[]>(() => initialOrganizeRows(docInfo?.pageCount ?? 0));
  const [busy, run] = useToolRun();

  // Every new document (or none) starts from its own pages.
  useEffect(() => {
    setRows(initialOrganizeRows(docInfo?.pageCount ?? 0));
  }, [docInfo]);

  if (!docInfo) return <NoDocument />;

  const kept = rows.filter((r) => !r.deleted).length;
  const canRun = kept > 0 && !docInfo.encrypted && !busy;
  const update = (i: number, f: (r: OrganizeRow) => OrganizeRow) => setRows((rs) => rs.map((r, k) => (k === i ? f(r) : r)));

  const apply = () => {
    if (kept === 0 || docInfo.encrypted) return;
    const doc = docInfo;
    const plan = organizePlan(rows);
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "organized"), "pdf"),
      call: (out) => api.organizePdfPages(doc.path, plan, out),
      onReply: onSuccess,
      onError,
    });
  };

  return (
    <div className="space-y-3" data-testid="panel-organize">
      <p className="text-xs text-slate-400">{t("orgHint")}</p>
      <div className="flex flex-wrap items-center gap-2">
        <span className="flex-1 text-xs font-medium text-slate-300" data-testid="org-keep-count">
          {t("orgKeepCount", { keep: kept, total: docInfo.pageCount })}
        </span>
        <QuietButton onClick={() => setRows((rs) => rs.map(rotateRow))} testId="org-rotate-all">
          <RotateCw size={12} />
          {t("orgRotateAll90")}
        </QuietButton>
        <QuietButton onClick={() => setRows(initialOrganizeRows(docInfo.pageCount))} testId="org-reset">
          {t("orgReset")}
        </QuietButton>
      </div>
      <ol className="max-h-[50vh] space-y-1 overflow-y-auto" data-testid="org-rows">
        {rows.map((r, i) => (
          <li
            key={r.sourcePage}
            data-testid="org-row"
            className={`flex items-center gap-1 rounded-md border px-2 py-1 text-xs ${
              r.deleted ? "border-slate-800 bg-slate-950 text-slate-500" : "border-slate-700 bg-slate-900 text-slate-200"
            }`}
          >
            <span className="w-7 font-mono text-slate-500">#{i + 1}</span>
            <button
              type="button"
              className={`min-w-0 flex-1 truncate text-left hover:text-rose-300 ${r.deleted ? "line-through" : ""}`}
              onClick={() => onSelectPage(r.sourcePage)}
            >
              {t("railPageLabel", { n: r.sourcePage })}
            </button>
            {r.rotateDelta !== 0 && !r.deleted ? (
              <span className="rounded bg-amber-950 px-1 font-mono text-amber-300" data-testid="org-badge">
                +{r.rotateDelta}°
              </span>
            ) : null}
            {r.deleted ? <span className="rounded bg-rose-950 px-1 text-rose-300">{t("orgDeletedTag")}</span> : null}
            <QuietButton title={t("commonMoveUp")} disabled={i === 0} onClick={() => setRows((rs) => moveItem(rs, i, -1))}>
              <ArrowUp size={12} />
            </QuietButton>
            <QuietButton title={t("commonMoveDown")} disabled={i === rows.length - 1} onClick={() => setRows((rs) => moveItem(rs, i, 1))}>
              <ArrowDown size={12} />
            </QuietButton>
            <QuietButton title={t("orgRotatePage")} disabled={r.deleted} onClick={() => update(i, rotateRow)} testId="org-rotate">
              <RotateCw size={12} />
            </QuietButton>
            <QuietButton
              title={r.deleted ? t("orgRestorePage") : t("orgDeletePage")}
              onClick={() => update(i, (x) => ({ ...x, deleted: !x.deleted }))}
              testId="org-delete"
            >
              {r.deleted ? <Undo2 size={12} /> : <Trash2 size={12} />}
            </QuietButton>
          </li>
        ))}
      </ol>
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="org-run">
        {t("orgApplyBtn")}
      </RunButton>
    </div>
  );
}
