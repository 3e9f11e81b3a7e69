import { useEffect, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { BookOpen, FileText } from "lucide-react";
import { useI18n } from "../i18n";
import type { PDFDocumentProxy } from "../lib/pdf";
import type { OutlineEntry } from "../lib/types";
import { PageThumbnail } from "./PageThumbnail";

const ROW_HEIGHT = 196;

export interface PageRailProps {
  pdfDoc: PDFDocumentProxy | null;
  pageCount: number;
  currentPage: number;
  outline: OutlineEntry[];
  onSelectPage: (n: number) => void;
}

function PagesList({ pdfDoc, pageCount, currentPage, onSelectPage }: Omit<PageRailProps, "outline">) {
  const { t } = useI18n();
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: pageCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 3,
  });

  // Keep the current page's row in view, scrolling no further than needed.
  useEffect(() => {
    if (currentPage >= 1 && currentPage <= pageCount) virtualizer.scrollToIndex(currentPage - 1, { align: "auto" });
  }, [currentPage, pageCount, virtualizer]);

  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto" data-testid="rail-pages">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const n = row.index + 1;
          const active = n === currentPage;
          return (
            <div
              key={row.key}
              className="absolute top-0 left-0 flex w-full justify-center"
              style={{ height: ROW_HEIGHT, transform: `translateY(${row.start}px)` }}
            >
              <button
                type="button"
                data-testid="rail-row"
                data-page={n}
                aria-current={active ? "page" : undefined}
                onClick={() => onSelectPage(n)}
                className="flex flex-col items-center gap-1.5 pt-2"
              >
                <span className={`rounded-sm ${active ? "ring-2 ring-rose-500 ring-offset-2 ring-offset-slate-900" : "hover:ring-2 hover:ring-slate-700"}`}>
                  <PageThumbnail pdfDoc={pdfDoc} pageNumber={n} />
                </span>
                <span className={`shrink-0 text-xs leading-4 ${active ? "font-semibold text-rose-400" : "text-slate-500"}`}>{t("railPageLabel", { n })}</span>
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function OutlineList({ outline, onSelectPage }: { outline: OutlineEntry[]; onSelectPage: (n: number) => void }) {
  const { t } = useI18n();
  if (outline.length === 0) {
    return <p className="px-4 py-6 text-center text-xs leading-relaxed text-slate-500">{t("railNoOutline")}</p>;
  }
  return (
    <div className="min-h-0 flex-1 overflow-y-auto py-1" data-testid="rail-outline">
      {outline.map((entry, i) => {
        const page = entry.pageNumber;
        return (
          <button
            key={i}
            type="button"
            data-testid="outline-row"
            disabled={page === null}
            onClick={() => page !== null && onSelectPage(page)}
            style={{ paddingLeft: 8 + 12 * entry.level }}
            className="flex w-full items-center gap-2 py-1.5 pr-2 text-left text-xs text-slate-300 hover:bg-slate-800 disabled:cursor-default disabled:opacity-45 disabled:hover:bg-transparent"
          >
            <span className="min-w-0 flex-1 truncate" title={entry.title}>
              {entry.title}
            </span>
            {page !== null && <span className="shrink-0 tabular-nums text-slate-500">{page}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function PageRail(props: PageRailProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<"pages" | "outline">("pages");
  const tabClass = (on: boolean) =>
    `flex flex-1 items-center justify-center gap-1.5 border-b-2 py-2 text-xs font-medium transition-colors ${
      on ? "border-rose-600 text-rose-400" : "border-transparent text-slate-500 hover:text-slate-300"
    }`;
  return (
    <aside className="flex h-full w-48 shrink-0 flex-col border-r border-slate-800 bg-slate-900" data-testid="rail">
      <div className="flex shrink-0 border-b border-slate-800">
        <button type="button" className={tabClass(tab === "pages")} onClick={() => setTab("pages")} aria-pressed={tab === "pages"}>
          <FileText className="h-3.5 w-3.5" />
          {t("railPages")}
        </button>
        <button type="button" className={tabClass(tab === "outline")} onClick={() => setTab("outline")} aria-pressed={tab === "outline"} data-testid="rail-tab-outline">
          <BookOpen className="h-3.5 w-3.5" />
          {t("railOutline")}
        </button>
      </div>
      {tab === "pages" ? (
        <PagesList pdfDoc={props.pdfDoc} pageCount={props.pageCount} currentPage={props.currentPage} onSelectPage={props.onSelectPage} />
      ) : (
        <OutlineList outline={props.outline} onSelectPage={props.onSelectPage} />
      )}
    </aside>
  );
}
