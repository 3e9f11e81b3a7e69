import { describe, expect, it } from "vitest";
import {
  batesPreview,
  encryptOptions,
  formatSavings,
  headerFooterOptions,
  imageStampOptions,
  imagesProposedName,
  initialOrganizeRows,
  moveItem,
  organizePlan,
  parseBatesDigits,
  parseBatesStart,
  parseChunkSize,
  parseStartNumber,
  previewSlot,
  redactionOptions,
  rotateRow,
  splitKeywords,
  usesBates,
  watermarkOptions,
} from "./requests";

describe("splitKeywords", () => {
  it.each<[string, string[]]>([
    ["", []],
    ["  \n , ；", []],
    ["a, b，a\nc", ["a", "b", "c"]],
    ["机密项目名；合同编号;Contract-2026", ["机密项目名", "合同编号", "Contract-2026"]],
    ["  spaced term  ,spaced term", ["spaced term"]],
    ["x\n\n\ny,,,z", ["x", "y", "z"]],
    // case matters: the back end matches without case, but the list keeps what was typed
    ["Acme, acme", ["Acme", "acme"]],
  ])("%j", (text, list) => {
    expect(splitKeywords(text)).toEqual(list);
  });
});

describe("number fields", () => {
  it.each<[string, number]>([
    ["", 1],
    ["0", 1],
    ["-4", 1],
    ["7", 7],
    ["3.9", 3],
    ["12abc", 12],
    ["abc", 1],
  ])("chunk size %j -> %i", (text, v) => expect(parseChunkSize(text)).toBe(v));

  it("start number never below 1, Bates start never below 0, digits kept in 3..10", () => {
    expect([parseStartNumber(""), parseStartNumber("0"), parseStartNumber("-3"), parseStartNumber("5")]).toEqual([1, 1, 1, 5]);
    expect([parseBatesStart(""), parseBatesStart("-1"), parseBatesStart("0"), parseBatesStart("42")]).toEqual([0, 0, 0, 42]);
    expect([parseBatesDigits(""), parseBatesDigits("0"), parseBatesDigits("1"), parseBatesDigits("12"), parseBatesDigits("6")]).toEqual([
      4, 4, 3, 10, 6,
    ]);
    // whole numbers only reach the back end
    expect([parseStartNumber("2.5"), parseBatesStart("7.9"), parseBatesDigits("5.5")]).toEqual([2, 7, 5]);
  });
});

describe("request values", () => {
  it("watermark: trimmed text, opacity as a fraction, blank range as null", () => {
    const base = { text: "  DRAFT ", fontSize: 44, opacityPercent: 24, angleDeg: -35, colorHex: "#E11D48" };
    expect(watermarkOptions({ ...base, pageRange: "   " })).toEqual({
      text: "DRAFT",
      fontSize: 44,
      opacity: 0.24,
      angleDeg: -35,
      colorHex: "#E11D48",
      pageRange: null,
    });
    expect(watermarkOptions({ ...base, pageRange: " all, !1 " }).pageRange).toBe("all, !1");
  });

  it("redaction: keyword list, default replacement for blanks, trimmed replacement", () => {
    const base = { phone: true, idCard: false, email: true, bankCard: false, keywords: "a, b，a\nc", pageRange: "" };
    expect(redactionOptions({ ...base, replacement: "   " })).toEqual({
      redactPhone: true,
      redactIdCard: false,
      redactEmail: true,
      redactBankCard: false,
      customKeywords: ["a", "b", "c"],
      replacement: "[REDACTED]",
      pageRange: null,
    });
    expect(redactionOptions({ ...base, replacement: "  ***  ", pageRange: " 2-3 " })).toMatchObject({
      replacement: "***",
      pageRange: "2-3",
    });
  });

  it("header/footer: slots untouched, opacity as a fraction", () => {
    const slots = {
      headerLeft: " left ",
      headerCenter: "",
      headerRight: "{bates}",
      footerLeft: "",
      footerCenter: "Page {page} of {total}",
      footerRight: "",
    };
    const o = headerFooterOptions(slots, {
      pageRange: "",
      startNumber: 1,
      batesPrefix: " DOC-",
      batesStart: 0,
      batesDigits: 4,
      fontSize: 10,
      marginPt: 28,
      colorHex: "#475569",
      opacityPercent: 85,
    });
    expect(o).toMatchObject({ headerLeft: " left ", batesPrefix: " DOC-", pageRange: null, opacity: 0.85 });
    expect(Object.keys(o)).toHaveLength(15);
    expect(usesBates(slots)).toBe(true);
    expect(usesBates({ ...slots, headerRight: "{Bates}" })).toBe(false);
  });

  it("seal: percentages only for custom", () => {
    const base = { pageRange: "last", xPercent: 80, yPercent: 85, widthPercent: 22, opacityPercent: 92, marginPt: 36 };
    expect(imageStampOptions({ ...base, position: "custom" })).toEqual({
      pageRange: "last",
      position: "custom",
      xPercent: 80,
      yPercent: 85,
      widthPercent: 22,
      opacity: 0.92,
      marginPt: 36,
    });
    expect(imageStampOptions({ ...base, position: "center", pageRange: " " })).toMatchObject({
      xPercent: null,
      yPercent: null,
      pageRange: null,
    });
  });

  it("protect: owner password null when blank, user password as typed", () => {
    const perms = { allowPrint: true, allowCopy: true, allowModify: false };
    expect(encryptOptions({ userPassword: "", ownerPassword: "own", ...perms })).toEqual({
      userPassword: "",
      ownerPassword: "own",
      ...perms,
    });
    expect(encryptOptions({ userPassword: " u ", ownerPassword: "   ", ...perms })).toMatchObject({
      userPassword: " u ",
      ownerPassword: null,
    });
  });
});

describe("organise rows", () => {
  it("sends only kept rows in list order", () => {
    let rows = initialOrganizeRows(4);
    rows = moveItem(rows, 3, -1); // 1 2 4 3
    rows[0] = rotateRow(rows[0]!);
    rows[1] = { ...rows[1]!, deleted: true };
    expect(organizePlan(rows)).toEqual([
      { sourcePage: 1, rotateDelta: 90 },
      { sourcePage: 4, rotateDelta: 0 },
      { sourcePage: 3, rotateDelta: 0 },
    ]);
  });

  it("rotating four times returns to 0; deleted rows do not rotate; edge moves change nothing", () => {
    let row = initialOrganizeRows(1)[0]!;
    for (let i = 0; i < 4; i++) row = rotateRow(row);
    expect(row.rotateDelta).toBe(0);
    expect(rotateRow({ ...row, deleted: true }).rotateDelta).toBe(0);
    const rows = initialOrganizeRows(2);
    expect(moveItem(rows, 0, -1)).toBe(rows);
    expect(moveItem(rows, 1, 1)).toBe(rows);
    expect(initialOrganizeRows(0)).toEqual([]);
  });
});

describe("header/footer preview", () => {
  const v = { startNumber: 5, pageCount: 12, batesPrefix: "DOC-", batesStart: 1, batesDigits: 4 };
  it.each<[string, string]>([
    ["{bates}", "DOC-0001"],
    ["Page {page} of {total}", "Page 5 of 12"],
    ["第 {page} 页 / 共 {total} 页", "第 5 页 / 共 12 页"],
    ["{page}{page} {x}", "55 {x}"],
  ])("%j", (slot, shown) => expect(previewSlot(slot, v)).toBe(shown));

  it("pads the Bates start to at least three digits and never cuts it", () => {
    expect(batesPreview("B", 7, 3)).toBe("B007");
    expect(batesPreview("B", 7, 1)).toBe("B007");
    expect(batesPreview("", 123456, 4)).toBe("123456");
  });

  it("replaces in order, so a prefix holding {page} is not replaced again", () => {
    expect(previewSlot("{bates}", { ...v, batesPrefix: "{page}-" })).toBe("{page}-0001");
  });
});

describe("small texts", () => {
  it.each<[number, string]>([
    [12.34, "-12.3%"],
    [0, "-0.0%"],
    [-5, "+5.0%"],
    [-0.04, "+0.0%"],
  ])("savings %d -> %s", (p, s) => expect(formatSavings(p)).toBe(s));

  it("a savings share that is not a number shows a dash", () => {
    expect(formatSavings(null)).toBe("—");
  });

  it("images proposed names follow the mode", () => {
    expect(imagesProposedName("a4_two_up")).toBe("Lumadoc_invoices_a4.pdf");
    expect(imagesProposedName("a4_four_up")).toBe("Lumadoc_invoices_a4.pdf");
    expect(imagesProposedName("fit_image")).toBe("Lumadoc_images.pdf");
    expect(imagesProposedName("a4_single")).toBe("Lumadoc_images.pdf");
  });
});
