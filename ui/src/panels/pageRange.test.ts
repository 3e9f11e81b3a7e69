import { describe, expect, it } from "vitest";
import { checkPageRange } from "./pageRange";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

describe("checkPageRange accepts", () => {
  const cases: Array<[string, number, number[]]> = [
    ["", 10, range(1, 10)],
    ["   ", 10, range(1, 10)],
    ["ALL", 10, range(1, 10)],
    ["all,!3", 10, [1, 2, ...range(4, 10)]],
    ["5,1-3", 10, [5, 1, 2, 3]],
    ["3-5,4,1", 10, [3, 4, 5, 1]],
    ["1-3,2-5", 10, [1, 2, 3, 4, 5]],
    ["!2", 10, [1, ...range(3, 10)]],
    ["!2,5,1-3", 10, [5, 1, 3]],
    ["5,1-3,!2", 10, [5, 1, 3]],
    ["odd", 10, [1, 3, 5, 7, 9]],
    ["even,odd", 10, [2, 4, 6, 8, 10, 1, 3, 5, 7, 9]],
    ["ODD, !1", 10, [3, 5, 7, 9]],
    ["first-last", 10, range(1, 10)],
    ["Last", 10, [10]],
    [" first ", 10, [1]],
    ["03", 10, [3]],
    ["1 - 3", 10, [1, 2, 3]],
    ["1–3", 10, [1, 2, 3]],
    ["1—3", 10, [1, 2, 3]],
    ["1~3", 10, [1, 2, 3]],
    ["1，3，5", 10, [1, 3, 5]],
    ["1；3；5", 10, [1, 3, 5]],
    ["1;3", 10, [1, 3]],
    ["！2", 10, [1, ...range(3, 10)]],
    ["! 2", 10, [1, ...range(3, 10)]],
    ["1-5, !3", 12, [1, 2, 4, 5]],
    ["all, !1", 3, [2, 3]],
    ["last", 1, [1]],
  ];
  it.each(cases)("%j on %i pages", (expr, n, pages) => {
    expect(checkPageRange(expr, n)).toEqual({ ok: true, pages });
  });
});

describe("checkPageRange refuses with its own messages", () => {
  const cases: Array<[string, number, string]> = [
    // row 1: no pages
    ["", 0, "Document has zero pages"],
    ["1", 0, "Document has zero pages"],
    ["1", 2.5, "Document has zero pages"],
    ["1", Number.NaN, "Document has zero pages"],
    ["1", -3, "Document has zero pages"],
    // row 2: empty piece, quoting the expression as given
    ["1,,2", 10, 'Empty token in range: "1,,2"'],
    [",1", 10, 'Empty token in range: ",1"'],
    [" 1, ", 10, 'Empty token in range: " 1, "'],
    // row 3: "!" without a term
    ["!", 10, 'Empty exclusion token in range: "!"'],
    ["1,! ", 10, 'Empty exclusion token in range: "1,! "'],
    // row 4: not exactly two parts
    ["1-2-3", 10, 'Malformed range token: "1-2-3"'],
    ["!1-2-3", 10, 'Malformed range token: "1-2-3"'],
    // row 5: a side of a range is no valid page reference
    ["1-3", 2, 'Page out of bounds in "1-3" (1-2)'],
    ["-3", 10, 'Page out of bounds in "-3" (1-10)'],
    ["5-", 10, 'Page out of bounds in "5-" (1-10)'],
    ["0-2", 10, 'Page out of bounds in "0-2" (1-10)'],
    ["+1-2", 10, 'Page out of bounds in "+1-2" (1-10)'],
    // row 6: start above end
    ["3-1", 10, "Range start 3 exceeds end 1"],
    ["last-first", 10, "Range start 10 exceeds end 1"],
    // row 7: a single page that is no valid page reference
    ["+2", 10, 'Invalid page "+2" (1-10)'],
    ["0", 10, 'Invalid page "0" (1-10)'],
    ["x", 10, 'Invalid page "x" (1-10)'],
    ["11", 10, 'Invalid page "11" (1-10)'],
    ["99999999999", 10, 'Invalid page "99999999999" (1-10)'],
    ["1 2", 10, 'Invalid page "1 2" (1-10)'],
    ["!!2", 10, 'Invalid page "!2" (1-10)'],
    ["x,,3", 10, 'Invalid page "x" (1-10)'],
    ["5,99", 10, 'Invalid page "99" (1-10)'],
    ["٣", 10, 'Invalid page "٣" (1-10)'],
    // the full-width tilde is no dash; only the full-width semicolon is normalised
    ["1；3～5", 10, 'Invalid page "3～5" (1-10)'],
    // row 8: nothing left
    ["!1", 1, 'Range "!1" matched zero pages'],
    ["even", 1, 'Range "even" matched zero pages'],
    ["!1-10", 10, 'Range "!1-10" matched zero pages'],
    ["all, !1", 1, 'Range "all, !1" matched zero pages'],
  ];
  it.each(cases)("%j on %s pages", (expr, n, message) => {
    expect(checkPageRange(expr, n)).toEqual({ ok: false, message });
  });
});
