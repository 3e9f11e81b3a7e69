// The page's range check against the back end's parser, through the real
// command road: wherever both accept they must select the same pages in the
// same order, and apart from a leading "+" (which only the back end takes)
// they accept and refuse the same texts.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findHarness, HarnessClient, numberedPdf } from "../../tests/panels/fixtures";
import { checkPageRange } from "./pageRange";

const harness = findHarness();

const expressions = [
  "", "  ", "all", "ALL", "all,!3", "5,1-3", "3-5,4,1", "1-3,2-5", "!2", "!2,5,1-3", "5,1-3,!2",
  "odd", "even", "even,odd", "ODD, !1", "first-last", "last-first", "Last", " first ", "03", "1 - 3",
  "1–3", "1—3", "1~3", "1，3，5", "1；3；5", "1;3", "！2", "! 2", "1-2-3", "-3", "3-", "0", "11", "x",
  "1 2", "1,,3", ",1", "1,", " 1, ", "!", "1,! ", "!!2", "x,,3", "5,99", "!1-10", "1；3～5", "3-1",
  "99999999999", "+3", "+2-4", "!+2", "1-+3", "2-2", "last,first", "10-10", "1-10,!odd", "!even,!odd",
];
const counts = [1, 10];

// Page k of the fixture is 100 + k points wide, so an output's page widths name its source pages.
const widthOf = (k: number) => 100 + k;

describe.skipIf(!harness)("checkPageRange agrees with the back end", () => {
  let dir = "";
  let client: HarnessClient;
  const backend = new Map<string, { ok: true; pages: number[] } | { ok: false; message: string }>();

  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), "lmd-range-"));
    client = new HarnessClient(harness!, path.join(dir, "data"));
    for (const n of counts) {
      writeFileSync(path.join(dir, `doc${n}.pdf`), numberedPdf(n, (k) => ({ width: widthOf(k), height: 200 })));
    }
    let i = 0;
    await Promise.all(
      counts.flatMap((n) =>
        expressions.map(async (expr) => {
          const out = path.join(dir, `out${i++}.pdf`);
          const r = await client.call("extract_pdf_pages", {
            inputPath: path.join(dir, `doc${n}.pdf`),
            pageRange: expr,
            outputPath: out,
          });
          if (r.kind !== "json") {
            backend.set(`${n}|${expr}`, { ok: false, message: JSON.stringify(r.value) });
            return;
          }
          const info = await client.call("inspect_pdf_document", { path: out });
          const pages = (info.value as { pages: Array<{ widthPt: number }> }).pages.map((p) => Math.round(p.widthPt) - 100);
          backend.set(`${n}|${expr}`, { ok: true, pages });
        }),
      ),
    );
  }, 60_000);

  afterAll(async () => {
    await client?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("reads the back end's selection from the extracted pages", () => {
    expect(backend.get("10|5,1-3")).toEqual({ ok: true, pages: [5, 1, 2, 3] });
    expect(backend.get("10|+3")).toEqual({ ok: true, pages: [3] });
    expect(backend.get("1|even")?.ok).toBe(false);
  });

  const rows = counts.flatMap((n) => expressions.map((expr) => [expr, n] as const));
  it.each(rows)("%j on %i pages", (expr, n) => {
    const page = checkPageRange(expr, n);
    const back = backend.get(`${n}|${expr}`)!;
    expect(back).toBeDefined();
    if (page.ok && back.ok) {
      expect(page.pages).toEqual(back.pages);
    } else if (expr.includes("+")) {
      // only the back end reads a leading "+"
      expect(page.ok).toBe(false);
    } else {
      expect({ expr, page: page.ok, back: back.ok }).toEqual({ expr, page: back.ok, back: back.ok });
    }
  });
});
