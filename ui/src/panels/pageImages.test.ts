import { describe, expect, it } from "vitest";
import { canvasSize, dpiScale, encoderQuality, pageImageFileName, sanitizeImagePrefix } from "./pageImages";

describe("sanitizeImagePrefix", () => {
  it.each<[string, string, string]>([
    ["", "Annual Report.PDF", "Annual_Report"],
    ["", "/home/u/docs/Q3 results.pdf", "Q3_results"],
    ["", "C:\\docs\\scan.pdf.pdf", "scan.pdf"],
    [" a/b:c ", "x.pdf", "a_b_c"],
    ["???", "x.pdf", "page"],
    ["", "???.pdf", "page"],
    ["__a__", "x.pdf", "a"],
    ['a * ? " < > | \\ b', "x.pdf", "a_b"],
    ["报告 2026", "x.pdf", "报告_2026"],
    // a run of dots becomes one: the back end refuses any name holding ".."
    ["", "a..b.pdf", "a.b"],
    ["", "draft...final.pdf", "draft.final"],
    ["", "Q1..Q2..pdf", "Q1.Q2."],
    ["v1..2", "x.pdf", "v1.2"],
    ["", "report.v2.pdf", "report.v2"],
  ])("%j with %j", (prefix, file, out) => expect(sanitizeImagePrefix(prefix, file)).toBe(out));

  it("cuts at 60 UTF-16 units and keeps a '_' left at the cut", () => {
    expect(sanitizeImagePrefix("x".repeat(70), "d.pdf")).toBe("x".repeat(60));
    expect(sanitizeImagePrefix("x".repeat(59) + " y", "d.pdf")).toBe("x".repeat(59) + "_");
  });

  it("never cuts a surrogate pair in half", () => {
    const out = sanitizeImagePrefix("x".repeat(59) + "😀z", "d.pdf");
    expect(out).toBe("x".repeat(59));
    expect(sanitizeImagePrefix("x".repeat(58) + "😀z", "d.pdf")).toBe("x".repeat(58) + "😀");
  });
});

describe("page image file names", () => {
  it.each<[number, number, "png" | "jpeg", string]>([
    [1, 999, "png", "r_p001.png"],
    [999, 999, "png", "r_p999.png"],
    [1, 1000, "png", "r_p0001.png"],
    [7, 1500, "jpeg", "r_p0007.jpg"],
    [7, 120, "png", "r_p007.png"],
    [3, 12, "png", "r_p003.png"],
    [12, 5, "png", "r_p012.png"],
  ])("page %i of %i as %s", (page, count, fmt, name) => {
    expect(pageImageFileName("r", page, count, fmt)).toBe(name);
  });
});

describe("rendering values", () => {
  it("scale is DPI / 72 and an A4 page at 300 DPI is 2480 x 3508", () => {
    expect(dpiScale(150)).toBeCloseTo(25 / 12, 12);
    expect(dpiScale(200)).toBeCloseTo(25 / 9, 12);
    expect(dpiScale(300)).toBeCloseTo(25 / 6, 12);
    expect(canvasSize(595.276 * dpiScale(300), 841.89 * dpiScale(300))).toEqual({ width: 2480, height: 3508 });
    expect(canvasSize(0.2, 0)).toEqual({ width: 1, height: 1 });
  });

  it("JPEG quality is a fraction; PNG has none", () => {
    expect(encoderQuality("jpeg", 60)).toBe(0.6);
    expect(encoderQuality("png", 60)).toBeUndefined();
  });
});
