import { useState } from "react";
import { ChevronDown, ChevronRight, FileDown } from "lucide-react";
import { api, baseName, pickPdfFiles, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";
import {
  DIFF_LINE_LIMIT,
  initialExpandedPages,
  lineMark,
  listedPages,
  visibleLines,
  type PageDiff,
  type PageDiffStatus,
  type PdfDiffReport,
} from "./diffView";
import { NoDocument, QuietButton, RunButton, useT, useToolRun } from "./ui";
import type { TextKey } from "../i18n";

export interface DiffPanelProps {
  docInfo: PdfDocumentInfo | null;
  onSelectPage: (page: number) => void;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

const STATUS: Record<PageDiffStatus, [TextKey, string]> = {
  unchanged: ["diffUnchanged", "bg-slate-800 text-slate-400"],
  modified: ["diffModified", "bg-amber-950 text-amber-300"],
  added: ["diffAdded", "bg-emerald-950 text-emerald-300"],
  removed: ["diffRemoved", "bg-rose-950 text-rose-300"],
};

const LINE_COLOUR = { added: "text-emerald-400", removed: "text-rose-400", equal: "text-slate-500" } as const;

export function DiffPanel({ docInfo, onSelectPage, onSuccess, onError }: DiffPanelProps) {
  const t = useT();
  const [pathB, setPathB] = useState<string | null>(null);
  const [report, setReport] = useState<PdfDiffReport | null>(null);
  const [changedOnly, setChangedOnly] = useState(true);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [showAll, setShowAll] = useState<Set<number>>(new Set());
  const [busy, run] = useToolRun();

  if (!docInfo) return <NoDocument />;
  const doc = docInfo;

  const pickB = async () => {
    try {
      const [p] = await pickPdfFiles(false);
      if (!p) return;
      setPathB(p);
      setReport(null);
      setExpanded(new Set());
      setShowAll(new Set());
    } catch (e) {
      onError(e);
    }
  };

  const compare = () => {
    if (!pathB || doc.encrypted) return;
    const b = pathB;
    void run({
      call: () => api.diffPdfDocuments(doc.path, b),
      onReply: (r) => {
        setReport(r);
        setExpanded(initialExpandedPages(r));
        setShowAll(new Set());
      },
      onError,
    });
  };

  const saveReport = async () => {
    if (!report) return;
    const content = report.markdownReport;
    try {
      const out = await pickSavePath(suffixedFileName(doc.fileName, "diff_report", "md"), "md");
      if (!out) return;
      onSuccess(await api.exportTextFile(out, content));
    } catch (e) {
      onError(e);
    }
  };

  const toggle = (p: PageDiff) => {
    const open = expanded.has(p.pageNumber);
    setExpanded((s) => {
      const next = new Set(s);
      if (open) next.delete(p.pageNumber);
      else next.add(p.pageNumber);
      return next;
    });
    if (!open && p.pageNumber <= doc.pageCount) onSelectPage(p.pageNumber);
  };

  const toggleAll = (n: number) =>
    setShowAll((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });

  const pages = report ? listedPages(report, changedOnly) : [];

  return (
    <div className="space-y-3" data-testid="panel-diff">
      <div className="space-y-1 text-xs">
        <div className="text-slate-500">{t("diffDocALabel")}</div>
        <div className="truncate rounded-md bg-slate-950 px-2 py-1 text-slate-200" title={doc.path}>
          {doc.fileName}
        </div>
        <div className="pt-1 text-slate-500">{t("diffDocBLabel")}</div>
        <QuietButton onClick={pickB} testId="diff-pick-b" title={pathB ?? undefined}>
          <span className="truncate">{pathB ? baseName(pathB) : t("diffPickDocB")}</span>
        </QuietButton>
      </div>
      <RunButton onClick={compare} disabled={!pathB || doc.encrypted || busy} busy={busy} testId="diff-run">
        {t("diffRunBtn")}
      </RunButton>
      {report ? (
        <div className="space-y-2" data-testid="diff-result">
          <div className="flex flex-wrap items-center gap-2 text-xs text-slate-300">
            <span data-testid="diff-stats">
              {t("diffSummaryStats", {
                mod: report.modifiedPages,
                add: report.addedPages,
                rem: report.removedPages,
                same: report.unchangedPages,
              })}
            </span>
            <span className="font-mono text-emerald-400">+{report.totalAddedLines}</span>
            <span className="font-mono text-rose-400">-{report.totalRemovedLines}</span>
          </div>
          <div className="flex gap-1">
            <QuietButton pressed={changedOnly} onClick={() => setChangedOnly(true)} testId="diff-filter-changed">
              {t("diffFilterChanged")}
            </QuietButton>
            <QuietButton pressed={!changedOnly} onClick={() => setChangedOnly(false)} testId="diff-filter-all">
              {t("diffFilterAll")}
            </QuietButton>
            <span className="flex-1" />
            <QuietButton onClick={saveReport} testId="diff-export">
              <FileDown size={12} />
              {t("diffExportMdBtn")}
            </QuietButton>
          </div>
          {pages.length === 0 ? (
            <p className="rounded-lg bg-emerald-950 p-3 text-xs text-emerald-300" data-testid="diff-none">
              {t("diffNoChanges")}
            </p>
          ) : (
            <ul className="space-y-1">
              {pages.map((p) => {
                const open = expanded.has(p.pageNumber);
                const all = showAll.has(p.pageNumber);
                const [statusKey, statusClass] = STATUS[p.status];
                return (
                  <li key={p.pageNumber} className="rounded-md border border-slate-800" data-testid="diff-page">
                    <button
                      type="button"
                      aria-expanded={open}
                      onClick={() => toggle(p)}
                      className="flex w-full items-center gap-1 px-2 py-1.5 text-left text-xs text-slate-200 hover:bg-slate-800"
                    >
                      {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                      <span className="flex-1">{t("railPageLabel", { n: p.pageNumber })}</span>
                      {p.addedLines > 0 || p.removedLines > 0 ? (
                        <span className="font-mono">
                          <span className="text-emerald-400">+{p.addedLines}</span> <span className="text-rose-400">-{p.removedLines}</span>
                        </span>
                      ) : null}
                      <span className={`rounded px-1.5 py-0.5 text-[10px] ${statusClass}`}>{t(statusKey)}</span>
                    </button>
                    {open ? (
                      <div className="border-t border-slate-800 px-2 py-1">
                        <pre className="font-mono text-[11px] leading-snug break-words whitespace-pre-wrap" data-testid="diff-lines">
                          {visibleLines(p, all).map((l, i) => (
                            <div key={i} className={LINE_COLOUR[l.kind]}>
                              {lineMark(l.kind)} {l.text}
                            </div>
                          ))}
                        </pre>
                        {p.lines.length > DIFF_LINE_LIMIT ? (
                          <QuietButton onClick={() => toggleAll(p.pageNumber)} testId="diff-show-all">
                            {all
                              ? t("diffCollapseLines", { limit: DIFF_LINE_LIMIT })
                              : t("diffShowAllLines", { total: p.lines.length, more: p.lines.length - DIFF_LINE_LIMIT })}
                          </QuietButton>
                        ) : null}
                      </div>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
