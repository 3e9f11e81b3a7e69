// The page's own live check of page-range expressions. It follows the back
// end's grammar so the user sees mistakes while typing, but refuses a leading
// "+" and speaks its own English messages. The back end still decides what is
// selected: the text is always sent as typed.

export type PageRangeCheck =
  | { ok: true; pages: number[] }
  | { ok: false; message: string };

class RangeError_ extends Error {}

function fail(message: string): never {
  throw new RangeError_(message);
}

function allPages(n: number): number[] {
  return Array.from({ length: n }, (_, i) => i + 1);
}

function normalise(text: string): string {
  return text
    .trim()
    .replace(/[，；;]/g, ",")
    .replace(/[–—~]/g, "-")
    .replace(/！/g, "!");
}

// A page reference: first, last or plain ASCII digits within 1..n.
function pageRef(text: string, n: number): number | null {
  const t = text.trim();
  const lower = t.toLowerCase();
  if (lower === "first") return 1;
  if (lower === "last") return n;
  if (!/^[0-9]+$/.test(t)) return null;
  const value = Number(t);
  return value >= 1 && value <= n ? value : null;
}

function termPages(term: string, n: number): number[] {
  switch (term.toLowerCase()) {
    case "odd":
      return allPages(n).filter((p) => p % 2 === 1);
    case "even":
      return allPages(n).filter((p) => p % 2 === 0);
    case "all":
      return allPages(n);
    case "first":
      return [1];
    case "last":
      return [n];
  }
  if (term.includes("-")) {
    const parts = term.split("-");
    if (parts.length !== 2) fail(`Malformed range token: "${term}"`);
    const first = pageRef(parts[0] ?? "", n);
    const second = pageRef(parts[1] ?? "", n);
    if (first === null || second === null) fail(`Page out of bounds in "${term}" (1-${n})`);
    if (first > second) fail(`Range start ${first} exceeds end ${second}`);
    const pages: number[] = [];
    for (let p = first; p <= second; p++) pages.push(p);
    return pages;
  }
  const page = pageRef(term, n);
  if (page === null) fail(`Invalid page "${term}" (1-${n})`);
  return [page];
}

export function checkPageRange(expression: string, pageCount: number): PageRangeCheck {
  if (!Number.isInteger(pageCount) || pageCount <= 0) {
    return { ok: false, message: "Document has zero pages" };
  }
  const n = pageCount;
  const text = normalise(expression);
  if (text === "" || text.toLowerCase() === "all") return { ok: true, pages: allPages(n) };

  try {
    const included: number[] = [];
    const seen = new Set<number>();
    const excluded = new Set<number>();
    let sawInclusion = false;
    for (const raw of text.split(",")) {
      const piece = raw.trim();
      if (piece === "") fail(`Empty token in range: "${expression}"`);
      if (piece.startsWith("!")) {
        const term = piece.slice(1).trim();
        if (term === "") fail(`Empty exclusion token in range: "${expression}"`);
        for (const p of termPages(term, n)) excluded.add(p);
      } else {
        sawInclusion = true;
        for (const p of termPages(piece, n)) {
          if (!seen.has(p)) {
            seen.add(p);
            included.push(p);
          }
        }
      }
    }
    const base = sawInclusion ? included : allPages(n);
    const pages = base.filter((p) => !excluded.has(p));
    if (pages.length === 0) fail(`Range "${expression}" matched zero pages`);
    return { ok: true, pages };
  } catch (e) {
    if (e instanceof RangeError_) return { ok: false, message: e.message };
    throw e;
  }
}

/**
 * checkPageRange against an open document, or null while its pages cannot be
 * counted: the back end cannot read the page tree of a file locked with an
 * open password, so its count of 0 says nothing about the range typed.
 */
export function checkDocumentRange(expression: string, doc: { encrypted: boolean; pageCount: number }): PageRangeCheck | null {
  if (doc.encrypted && doc.pageCount === 0) return null;
  return checkPageRange(expression, doc.pageCount);
}
