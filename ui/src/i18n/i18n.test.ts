import { describe, expect, it } from "vitest";
import { en, zhCn, type TextKey } from "./dict";
import { htmlLang, translate } from "./index";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  const keys = Object.keys(en) as TextKey[];
  it("have the same keys in both languages", () => {
    expect(Object.keys(zhCn).sort()).toEqual([...keys].sort());
  });
  it("have no empty text and the same placeholders per key", () => {
    for (const k of keys) {
      expect(en[k].trim(), k).not.toBe("");
      expect(zhCn[k].trim(), k).not.toBe("");
      expect(placeholders(zhCn[k]), k).toEqual(placeholders(en[k]));
    }
  });
  it("use family-prefixed camelCase keys", () => {
    const families = "app browser tb welcome rail reader panel meta org merge split wm redact compress images set common stamp exp hf img diff sec".split(" ");
    for (const k of keys) {
      expect(k, k).toMatch(/^[a-z]+[A-Z0-9][A-Za-z0-9]*$|^appName$/);
      expect(families.some((f) => k.startsWith(f)), k).toBe(true);
    }
  });
});

describe("translate", () => {
  it.each<[string, TextKey, Record<string, string | number> | undefined, string]>([
    ["en", "railPageLabel", { n: 7 }, "Page 7"],
    ["zh-cn", "railPageLabel", { n: 7 }, "第 7 页"],
    ["en", "diffSummaryStats", { mod: 2, add: 1, rem: 0, same: 5 }, "2 modified · 1 added · 0 removed · 5 unchanged"],
    ["en", "setUpdateError", { msg: "bad {n} thing" }, "Update check failed: bad {n} thing"],
    ["en", "setUpdateError", { msg: "{msg}" }, "Update check failed: {msg}"],
    ["en", "orgKeepCount", { keep: 3 }, "Keeping 3 / {total} pages"],
    ["en", "tbOpen", { unused: 1 }, "Open"],
    ["fr", "tbOpen", undefined, "打开"],
    ["zh-cn", "tbLangToggle", undefined, "EN"],
    ["en", "tbLangToggle", undefined, "中文"],
  ])("%s %s", (lang, key, values, text) => expect(translate(lang, key, values)).toBe(text));
  it.each([
    ["zh-cn", "zh-CN"],
    ["en", "en"],
    ["fr", "en"],
  ])("lang attribute for %s", (l, attr) => expect(htmlLang(l)).toBe(attr));
});
