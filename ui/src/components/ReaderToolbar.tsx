import { useEffect, useState, type FormEvent } from "react";
import {
  ChevronLeft,
  ChevronRight,
  Highlighter,
  LoaderCircle,
  Maximize2,
  Minimize2,
  RotateCw,
  Search,
  StickyNote,
  Trash2,
  X,
  ZoomIn,
  ZoomOut,
} from "lucide-react";
import { useI18n } from "../i18n";

export type ReaderTool = "none" | "highlight" | "note";

/** The document's text for search: on its way, there, or never coming (encrypted, not extracted). */
export type SearchText = "loading" | "ready" | "unavailable";

/** The page number typed into the field, or null when it is not a page of the document. */
export function parsePageField(text: string, pageCount: number): number | null {
  const m = /^\s*(\d+)/.exec(text);
  if (!m) return null;
  const n = Number.parseInt(m[1]!, 10);
  return n >= 1 && n <= pageCount ? n : null;
}

export interface ReaderToolbarProps {
  currentPage: number;
  pageCount: number;
  zoom: number;
  query: string;
  totalMatches: number;
  /** Only text that is there can be counted in. */
  searchText: SearchText;
  tool: ReaderTool;
  pageHasAnnotations: boolean;
  onPage: (n: number) => void;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onFitWidth: () => void;
  onFitPage: () => void;
  onRotate: () => void;
  onQuery: (q: string) => void;
  onNextResult: () => void;
  onTool: (tool: ReaderTool) => void;
  onClearMarks: () => void;
}

const icon = "inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-slate-300 transition-colors hover:bg-slate-800 hover:text-slate-100 disabled:cursor-not-allowed disabled:opacity-40";
// Groups never break inside; the bar wraps between them when it is narrow.
const group = "flex shrink-0 items-center gap-1";
const text = "inline-flex h-8 shrink-0 items-center gap-1.5 rounded-lg px-2 text-xs font-medium text-slate-300 transition-colors hover:bg-slate-800 hover:text-slate-100";

export function ReaderToolbar(p: ReaderToolbarProps) {
  const { t } = useI18n();
  const [field, setField] = useState(String(p.currentPage));
  useEffect(() => setField(String(p.currentPage)), [p.currentPage]);

  const submitPage = (e: FormEvent) => {
    e.preventDefault();
    const n = parsePageField(field, p.pageCount);
    if (n === null) setField(String(p.currentPage));
    else p.onPage(n);
  };
  const toggle = (tool: ReaderTool) => p.onTool(p.tool === tool ? "none" : tool);

  return (
    <div
      className="flex min-h-11 shrink-0 flex-wrap items-center gap-x-3 gap-y-1 border-b border-slate-800 bg-slate-900 px-2 py-1.5"
      data-testid="reader-toolbar"
    >
      <div className={group}>
        <button type="button" className={icon} aria-label="previous page" disabled={p.currentPage <= 1} onClick={() => p.onPage(p.currentPage - 1)}>
          <ChevronLeft className="h-4 w-4" />
        </button>
        <form onSubmit={submitPage} className="flex shrink-0 items-center gap-1 text-xs text-slate-400">
          <input
            aria-label="page number"
            data-testid="page-field"
            value={field}
            onChange={(e) => setField(e.target.value)}
            onBlur={() => setField(String(p.currentPage))}
            className="h-7 w-11 rounded-md border border-slate-700 bg-slate-950 px-1 text-center text-xs text-slate-100 focus:border-rose-500 focus:outline-none"
          />
          <span data-testid="page-count">/ {p.pageCount}</span>
        </form>
        <button
          type="button"
          className={icon}
          aria-label="next page"
          disabled={p.currentPage >= p.pageCount}
          onClick={() => p.onPage(p.currentPage + 1)}
        >
          <ChevronRight className="h-4 w-4" />
        </button>
      </div>
      <div className={group}>
        <button type="button" className={icon} aria-label="zoom out" onClick={p.onZoomOut}>
          <ZoomOut className="h-4 w-4" />
        </button>
        <span className="w-12 shrink-0 text-center text-xs tabular-nums text-slate-300" data-testid="zoom-label">
          {Math.round(p.zoom * 100)}%
        </span>
        <button type="button" className={icon} aria-label="zoom in" onClick={p.onZoomIn}>
          <ZoomIn className="h-4 w-4" />
        </button>
        <button type="button" className={text} onClick={p.onFitWidth} data-testid="fit-width">
          <Maximize2 className="h-3.5 w-3.5" />
          {t("readerFitWidth")}
        </button>
        <button type="button" className={text} onClick={p.onFitPage} data-testid="fit-page">
          <Minimize2 className="h-3.5 w-3.5" />
          {t("readerFitPage")}
        </button>
        <button type="button" className={icon} title={t("readerRotatePreview")} aria-label={t("readerRotatePreview")} onClick={p.onRotate} data-testid="rotate-view">
          <RotateCw className="h-4 w-4" />
        </button>
      </div>
      {/* may shrink: a status beside the field wraps instead of leaving the bar */}
      <div className="flex min-w-0 max-w-full items-center gap-1">
        <div className="relative flex w-40 shrink-0 items-center">
          <Search className="pointer-events-none absolute left-2 h-3.5 w-3.5 text-slate-500" />
          <input
            type="text"
            data-testid="search-field"
            value={p.query}
            placeholder={t("readerSearchPlaceholder")}
            onChange={(e) => p.onQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                p.onNextResult();
              }
            }}
            className="h-7 w-full rounded-md border border-slate-700 bg-slate-950 pr-6 pl-7 text-xs text-slate-100 placeholder:text-slate-500 focus:border-rose-500 focus:outline-none"
          />
          {p.query !== "" && (
            <button type="button" aria-label="clear search" className="absolute right-1 rounded p-0.5 text-slate-500 hover:text-slate-200" onClick={() => p.onQuery("")}>
              <X className="h-3.5 w-3.5" />
            </button>
          )}
        </div>
        {p.query.trim() !== "" &&
          (p.searchText === "loading" ? (
            <span className={`${text} text-slate-500`} data-testid="search-loading" role="status">
              <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />
              {t("readerTextLoading")}
            </span>
          ) : p.searchText === "unavailable" ? (
            // No text, so no count: "0 matches" would claim the words are not there.
            <span className="min-w-0 px-1 text-xs leading-tight text-amber-300" data-testid="search-unavailable" role="status">
              {t("readerSearchUnavailable")}
            </span>
          ) : (
            <button type="button" className={`${text} text-rose-300`} onClick={p.onNextResult} data-testid="search-matches">
              {t("readerSearchMatches", { n: p.totalMatches })}
            </button>
          ))}
      </div>
      <div className={group}>
        <button
          type="button"
          title={t("readerAddHighlight")}
          aria-label={t("readerAddHighlight")}
          aria-pressed={p.tool === "highlight"}
          className={`${icon} ${p.tool === "highlight" ? "bg-amber-950 text-amber-400 hover:bg-amber-950 hover:text-amber-300" : ""}`}
          onClick={() => toggle("highlight")}
          data-testid="tool-highlight"
        >
          <Highlighter className="h-4 w-4" />
        </button>
        <button
          type="button"
          title={t("readerAddNote")}
          aria-label={t("readerAddNote")}
          aria-pressed={p.tool === "note"}
          className={`${icon} ${p.tool === "note" ? "bg-rose-600 text-white hover:bg-rose-500 hover:text-white" : ""}`}
          onClick={() => toggle("note")}
          data-testid="tool-note"
        >
          <StickyNote className="h-4 w-4" />
        </button>
        {p.pageHasAnnotations && (
          <button type="button" title={t("readerClearAnnotations")} aria-label={t("readerClearAnnotations")} className={icon} onClick={p.onClearMarks} data-testid="clear-marks">
            <Trash2 className="h-4 w-4" />
          </button>
        )}
      </div>
    </div>
  );
}
