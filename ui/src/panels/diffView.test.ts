import { describe, expect, it } from "vitest";
import { initialExpandedPages, listedPages, visibleLines, type PageDiff, type PdfDiffReport } from "./diffView";

const page = (pageNumber: number, status: PageDiff["status"], lines = 0): PageDiff => ({
  pageNumber,
  status,
  addedLines: 0,
  removedLines: 0,
  lines: Array.from({ length: lines }, (_, i) => ({ kind: "equal", text: `l${i}`, lineA: i + 1, lineB: i + 1 })),
});

const report = (pages: PageDiff[]): PdfDiffReport => ({
  fileA: "a.pdf",
  fileB: "b.pdf",
  pagesA: pages.length,
  pagesB: pages.length,
  unchangedPages: 0,
  modifiedPages: 0,
  addedPages: 0,
  removedPages: 0,
  totalAddedLines: 0,
  totalRemovedLines: 0,
  pages,
  markdownReport: "",
});

describe("comparison view", () => {
  it("expands the first two changed pages", () => {
    const r = report([page(1, "unchanged"), page(2, "modified"), page(3, "unchanged"), page(4, "added"), page(5, "removed")]);
    expect([...initialExpandedPages(r)]).toEqual([2, 4]);
    expect(listedPages(r, true).map((p) => p.pageNumber)).toEqual([2, 4, 5]);
    expect(listedPages(r, false)).toHaveLength(5);
  });

  it("expands the first two pages when nothing changed", () => {
    const r = report([page(1, "unchanged"), page(2, "unchanged"), page(3, "unchanged")]);
    expect([...initialExpandedPages(r)]).toEqual([1, 2]);
    expect(listedPages(r, true)).toEqual([]);
  });

  it("shows 200 lines of a long page until all are asked for", () => {
    const p = page(1, "modified", 250);
    expect(visibleLines(p, false)).toHaveLength(200);
    expect(visibleLines(p, true)).toHaveLength(250);
  });
});
