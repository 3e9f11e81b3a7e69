// What the comparison view lists and expands.

export type PageDiffStatus = "unchanged" | "modified" | "added" | "removed";
export type DiffLineKind = "equal" | "added" | "removed";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
  lineA: number | null;
  lineB: number | null;
}

export interface PageDiff {
  pageNumber: number;
  status: PageDiffStatus;
  addedLines: number;
  removedLines: number;
  lines: DiffLine[];
}

export interface PdfDiffReport {
  fileA: string;
  fileB: string;
  pagesA: number;
  pagesB: number;
  unchangedPages: number;
  modifiedPages: number;
  addedPages: number;
  removedPages: number;
  totalAddedLines: number;
  totalRemovedLines: number;
  pages: PageDiff[];
  markdownReport: string;
}

export const DIFF_LINE_LIMIT = 200;

/** A fresh result opens the first two changed pages, or the first two pages when nothing changed. */
export function initialExpandedPages(report: PdfDiffReport): Set<number> {
  const changed = report.pages.filter((p) => p.status !== "unchanged");
  const source = changed.length > 0 ? changed : report.pages;
  return new Set(source.slice(0, 2).map((p) => p.pageNumber));
}

export function listedPages(report: PdfDiffReport, changedOnly: boolean): PageDiff[] {
  return changedOnly ? report.pages.filter((p) => p.status !== "unchanged") : report.pages;
}

export function visibleLines(page: PageDiff, showAll: boolean): DiffLine[] {
  return showAll ? page.lines : page.lines.slice(0, DIFF_LINE_LIMIT);
}

export function lineMark(kind: DiffLineKind): string {
  return kind === "added" ? "+" : kind === "removed" ? "-" : " ";
}
