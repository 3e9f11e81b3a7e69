import { describe, expect, it } from "vitest";
import { fitCanvasSize } from "./canvas";
import { searchPages } from "./search";
import { fitZoom, MAX_ZOOM, MIN_ZOOM, nextLanguage, nextTheme, zoomIn, zoomOut } from "./zoom";
import { parsePageField } from "../components/ReaderToolbar";

describe("fitCanvasSize", () => {
  it.each([
    // css w, h, dpr -> pixel w, h, effective dpr
    [1000, 1000, 3, 2500, 2500, 2.5],
    [4000, 4000, 2, 4096, 4096, 1.024],
    [595, 842, 2, 1190, 1684, 2],
    [0.4, 0.4, 1, 1, 1, 1],
    [100, 100, 0.5, 100, 100, 1],
    [100, 100, Number.NaN, 100, 100, 1],
  ])("(%s, %s, %s)", (w, h, dpr, pw, ph, eff) => {
    const s = fitCanvasSize(w, h, dpr);
    expect([s.pixelWidth, s.pixelHeight]).toEqual([pw, ph]);
    expect(s.effectiveDpr).toBeCloseTo(eff, 10);
  });
  it("caps a long side below ratio 1", () => {
    const s = fitCanvasSize(9000, 100, 1);
    expect([s.pixelWidth, s.pixelHeight]).toEqual([8192, 91]);
    expect(s.effectiveDpr).toBeLessThan(1);
  });
  it("counts bad sizes as 1 and floors css sizes", () => {
    expect(fitCanvasSize(-5, Number.POSITIVE_INFINITY, 1)).toMatchObject({ cssWidth: 1, cssHeight: 1 });
    expect(fitCanvasSize(100.7, 50.2, 1)).toMatchObject({ cssWidth: 100, cssHeight: 50 });
  });
  it("never exceeds a cap", () => {
    const caps = [
      [2.5, 16_777_216, 8_192],
      [2, 1_048_576, 2_048],
    ] as const;
    let seed = 7;
    const rnd = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    for (let i = 0; i < 2000; i++) {
      const [maxDpr, maxPixels, maxSide] = caps[i % 2]!;
      const w = rnd() * 20000 + 0.01;
      const h = rnd() * 20000 + 0.01;
      const dpr = rnd() * 6;
      const s = fitCanvasSize(w, h, dpr, maxDpr, maxPixels, maxSide);
      expect(s.pixelWidth * s.pixelHeight).toBeLessThanOrEqual(Math.max(maxPixels, s.pixelWidth, s.pixelHeight));
      expect(s.pixelWidth).toBeLessThanOrEqual(maxSide);
      expect(s.pixelHeight).toBeLessThanOrEqual(maxSide);
      expect(s.effectiveDpr).toBeLessThanOrEqual(maxDpr);
      expect(s.pixelWidth).toBeGreaterThanOrEqual(1);
    }
  });
});

describe("zoom", () => {
  it("steps down and up from 1", () => {
    const down: number[] = [];
    for (let z = 1, i = 0; i < 6; i++) down.push((z = zoomOut(z)));
    expect(down).toEqual([0.85, 0.7, 0.55, 0.4, 0.35, 0.35]);
    const up: number[] = [];
    for (let z = 1; z < MAX_ZOOM; ) up.push((z = zoomIn(z)));
    expect(up.slice(0, 3)).toEqual([1.15, 1.3, 1.45]);
    expect(up.slice(-2)).toEqual([3.4, 3.5]);
    expect(zoomIn(3.5)).toBe(3.5);
    expect(zoomOut(MIN_ZOOM)).toBe(MIN_ZOOM);
  });
  it.each([
    // mode, page w, h, stage w, h -> zoom
    ["width", 595, 842, 1254, 800, 2],
    ["page", 595, 842, 1254, 898, 1],
    ["width", 595, 842, 100, 100, 0.4],
    ["page", 10, 10, 10000, 10000, 3.5],
    ["width", 0, 0, 100, 100, 3.5],
  ] as const)("fit %s of %sx%s in %sx%s", (mode, w, h, sw, sh, z) => expect(fitZoom(mode, w, h, sw, sh)).toBe(z));
  it.each([
    ["light", "eyecare"],
    ["eyecare", "dark"],
    ["dark", "light"],
    ["purple", "light"],
  ])("theme %s -> %s", (from, to) => expect(nextTheme(from)).toBe(to));
  it.each([
    ["zh-cn", "en"],
    ["en", "zh-cn"],
    ["fr", "zh-cn"],
  ])("language %s -> %s", (from, to) => expect(nextLanguage(from)).toBe(to));
});

describe("searchPages", () => {
  const doc = (...texts: string[]) => ({ pageCount: texts.length, pages: texts.map((text, i) => ({ pageNumber: i + 1, text })) });
  it("counts non-overlapping, case-insensitive occurrences of the trimmed query", () => {
    expect(searchPages(doc("abc abcabc"), "  ABC ")).toEqual([{ pageNumber: 1, count: 3, snippet: "abc abcabc" }]);
    expect(searchPages(doc("aaaa"), "aa")[0]!.count).toBe(2);
  });
  it("gives results in page order and skips pages without matches", () => {
    const r = searchPages(doc("x", "needle", "y", "NEEDLE needle"), "needle");
    expect(r.map((x) => [x.pageNumber, x.count])).toEqual([
      [2, 1],
      [4, 2],
    ]);
  });
  it("cuts the snippet 22 before and 34 after the first hit and folds white space", () => {
    const before = "b".repeat(30);
    const after = "a".repeat(40);
    const [r] = searchPages(doc(`${before}\n\tHIT  ${after}`), "hit");
    const text = `${before}\n\tHIT  ${after}`;
    const at = text.indexOf("HIT");
    expect(r!.snippet).toBe(text.slice(at - 22, at + 3 + 34).replace(/\s+/g, " ").trim());
  });
  it("finds nothing for an empty query or without text", () => {
    expect(searchPages(doc("abc"), "   ")).toEqual([]);
    expect(searchPages(null, "abc")).toEqual([]);
  });
});

describe("page field", () => {
  it.each([
    ["3", 10, 3],
    ["  7abc", 10, 7],
    ["0", 10, null],
    ["12", 10, null],
    ["word", 10, null],
    ["", 10, null],
    ["-2", 10, null],
  ])("%j of %s pages", (text, count, page) => expect(parsePageField(text, count)).toBe(page));
});
