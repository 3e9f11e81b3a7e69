import type { PdfTextResult } from "./types";

export interface SearchResult {
  pageNumber: number;
  count: number;
  snippet: string;
}

const BEFORE = 22;
const AFTER = 34;

/** Per-page, non-overlapping, case-insensitive occurrences of the query. */
export function searchPages(text: PdfTextResult | null, query: string): SearchResult[] {
  const q = query.trim().toLowerCase();
  if (q === "" || !text) return [];
  const results: SearchResult[] = [];
  for (const page of text.pages) {
    const hay = page.text.toLowerCase();
    let count = 0;
    let first = -1;
    for (let at = hay.indexOf(q); at !== -1; at = hay.indexOf(q, at + q.length)) {
      if (first < 0) first = at;
      count += 1;
    }
    if (count === 0) continue;
    const start = Math.max(0, first - BEFORE);
    const end = Math.min(page.text.length, first + q.length + AFTER);
    const snippet = page.text.slice(start, end).replace(/\s+/g, " ").trim();
    results.push({ pageNumber: page.pageNumber, count, snippet });
  }
  return results;
}
