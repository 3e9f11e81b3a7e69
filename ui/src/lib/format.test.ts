import { describe, expect, it } from "vitest";
import { baseName, formatBytes, formatPageSizeMm, shortenHash, suffixedFileName } from "./format";
import { normalizeError } from "./errors";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [512.6, "513 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10240, "10.0 KB"],
    [102400, "100 KB"],
    [1048576, "1.00 MB"],
    [1024 ** 3 * 5.5, "5.50 GB"],
    [1024 ** 4 * 2048, "2048 TB"],
    [-1, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [Number.NaN, "0 B"],
  ])("%s -> %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("file names", () => {
  it.each([
    ["C:\\docs\\a.b.pdf", "text", "md", "a.b_text.md"],
    ["", "text", "md", "document_text.md"],
    [".pdf", "meta", undefined, ".pdf_meta.pdf"],
    ["/home/u/report.pdf", "meta", undefined, "report_meta.pdf"],
    ["noext", "x", "txt", "noext_x.txt"],
  ])("suffixedFileName(%j, %j, %j)", (name, suffix, ext, out) =>
    expect(suffixedFileName(name, suffix, ext)).toBe(out),
  );
  it.each([
    ["/a/b/c.pdf", "c.pdf"],
    ["C:\\x\\y.pdf", "y.pdf"],
    ["mixed/dir\\f.pdf", "f.pdf"],
    ["plain", "plain"],
    ["/dir/", ""],
  ])("baseName(%j)", (p, out) => expect(baseName(p)).toBe(out));
  it("formats page sizes with one decimal", () => {
    expect(formatPageSizeMm(210, 297.04)).toBe("210.0 × 297.0 mm");
  });
});

describe("shortenHash", () => {
  const hash = "0123456789abcdef".repeat(4);
  it("keeps head and tail around an ellipsis", () => {
    expect(shortenHash(hash, 10, 6)).toBe(`${hash.slice(0, 10)}…${hash.slice(-6)}`);
  });
  it("keeps a text of head + tail + 3 characters whole", () => {
    expect(shortenHash("x".repeat(23))).toBe("x".repeat(23));
    const t24 = "abcdefghijklmnopqrstuvwx";
    expect(shortenHash(t24)).toBe("abcdefghijkl…qrstuvwx");
  });
});

describe("normalizeError", () => {
  class Custom {
    toString() {
      return "custom thing";
    }
  }
  it.each<[string, unknown, { code: string; message: string }]>([
    ["serialized error", { code: "PDF_INVALID", message: "bad" }, { code: "PDF_INVALID", message: "bad" }],
    ["Error object", new Error("boom"), { code: "UNKNOWN", message: "boom" }],
    ["JSON text", JSON.stringify({ code: "PDF_INVALID", message: "m" }), { code: "PDF_INVALID", message: "m" }],
    ["shell text", "Command foo not found", { code: "UNKNOWN", message: "Command foo not found" }],
    ["JSON text without fields", '{"a":1}', { code: "UNKNOWN", message: '{"a":1}' }],
    ["number", 3, { code: "UNKNOWN", message: "3" }],
    ["object without fields", { a: 1 }, { code: "UNKNOWN", message: "[object Object]" }],
    ["code not a text", { code: 5, message: "x" }, { code: "UNKNOWN", message: "[object Object]" }],
    ["custom toString", new Custom(), { code: "UNKNOWN", message: "custom thing" }],
    ["null", null, { code: "UNKNOWN", message: "null" }],
  ])("%s", (_name, value, expected) => expect(normalizeError(value)).toEqual(expected));
  it("survives a value without a plain text form", () => {
    expect(normalizeError(Object.create(null)).code).toBe("UNKNOWN");
  });
});
