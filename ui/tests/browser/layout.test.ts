// The reader's frame under awkward conditions: documents the renderer cannot
// open, page shapes that strain the rail, narrow windows, long notices, the
// text for search still on its way, and tooltips in the Chinese interface.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { writePdf } from "./pdfgen";
import { inkRatio, launchBrowser, openPage, removeDir, screenshot, startHost, tempDir, waitForDrawnPage, type Host, type Session } from "./helpers";

let browser: Browser;
let dir: string;
let host: Host;
let s: Session;
let guide: string;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const inside = (inner: Box, outer: Box, slack = 0.5) =>
  inner.x >= outer.x - slack &&
  inner.y >= outer.y - slack &&
  inner.x + inner.width <= outer.x + outer.width + slack &&
  inner.y + inner.height <= outer.y + outer.height + slack;

const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function box(l: Locator): Promise<Box> {
  const b = await l.boundingBox();
  if (!b) throw new Error("element has no box");
  return b;
}

const emitOpen = (page: Page, path: string) => page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), path);

async function openDoc(path: string) {
  const name = path.split("/").pop()!;
  await emitOpen(s.page, path);
  await s.page.waitForFunction((n) => document.querySelector('[data-testid="header-file-name"]')?.textContent === n, name);
}

/** Cycles the header's theme button until the page shows the theme. */
async function setTheme(page: Page, theme: string) {
  for (let i = 0; i < 3 && (await page.getAttribute("html", "data-theme")) !== theme; i++) await page.click('[data-testid="theme-button"]');
  expect(await page.getAttribute("html", "data-theme")).toBe(theme);
}

async function setLanguage(page: Page, lang: "zh-CN" | "en") {
  if ((await page.getAttribute("html", "lang")) !== lang) await page.click('[data-testid="language-button"]');
  expect(await page.getAttribute("html", "lang")).toBe(lang);
}

async function openPanel(page: Page, id: string) {
  const frame = page.locator('[data-testid="side-panel"]');
  if ((await frame.count()) > 0 && (await frame.getAttribute("data-panel")) === id) return;
  if (id === "export_images") {
    await page.click('[data-testid="export-menu"]');
    await page.getByRole("menuitem").first().click();
  } else {
    await page.click(`[data-tool="${id}"]`);
  }
  await page.locator(`[data-testid="side-panel"][data-panel="${id}"]`).waitFor();
}

async function closeNotice(page: Page) {
  const notice = page.locator('[data-testid="notice"]');
  if ((await notice.count()) > 0) await notice.getByRole("button", { name: "close" }).click();
}

beforeAll(async () => {
  dir = tempDir("layout");
  guide = writePdf(join(dir, "guide.pdf"), [
    { text: ["Layout guide", "a needle on the first page"] },
    { text: ["Second page", "another needle"] },
    { text: ["Third page"] },
  ]);
  browser = await launchBrowser();
  host = await startHost({ dataDir: join(dir, "data"), launchArgs: [guide] });
  s = await openPage(browser, host.url);
  await waitForDrawnPage(s.page);
});

afterAll(async () => {
  await s?.context.close();
  await browser?.close();
  await host?.close();
  removeDir(dir);
});

describe("documents the renderer cannot open", () => {
  const lockers: Array<[string, (from: string, to: string) => Promise<void>]> = [
    [
      "the program's own protect output",
      async (from, to) => {
        const made = await host.backend("encrypt_pdf_document", {
          inputPath: from,
          options: { userPassword: "open-secret", ownerPassword: null, allowPrint: true, allowCopy: true, allowModify: false },
          outputPath: to,
        });
        expect(made.kind).toBe("json");
      },
    ],
    // AES-256 with the page tree in object streams: the back end counts no pages
    [
      "a file locked by qpdf",
      async (from, to) => {
        execFileSync("qpdf", ["--encrypt", "open-secret", "owner-secret", "256", "--", "--object-streams=generate", from, to]);
      },
    ],
  ];
  it.each(lockers)("%s shows no old page and says how to unlock it", async (kind, lock) => {
    const { page } = s;
    await openDoc(guide);
    await waitForDrawnPage(page);
    await expect.poll(() => inkRatio(page)).toBeGreaterThan(0.001);
    const ours = kind.startsWith("the program");
    const locked = join(dir, ours ? "protected.pdf" : "qpdf-locked.pdf");
    await lock(guide, locked);
    await closeNotice(page);
    await openDoc(locked);
    const told = page.locator('[data-testid="password-notice"]');
    await told.waitFor();
    expect(await told.textContent()).toContain("密码保护与解锁");
    expect(await inkRatio(page)).toBe(0);
    // the reader explains it; the renderer's own words never reach the user
    expect(await page.locator('[data-testid="notice"]').count()).toBe(0);
    expect(await page.locator("body").textContent()).not.toContain("No password given");
    await page.locator('[data-testid="sec-unlock-pw"]').waitFor();
    // the fixture must be the case it stands for: pages counted, or none
    expect(await page.textContent('[data-testid="page-count"]')).toBe(ours ? "/ 3" : "/ 0");
    const shot = ours ? "reader-protected" : "reader-protected-no-pages";
    await screenshot(page, `${shot}-light`);
    await setTheme(page, "dark");
    await screenshot(page, `${shot}-dark`);
    await setTheme(page, "light");

    // when its pages cannot be counted, no range field calls it a zero-page document
    const rangeFields: Array<[string, string | null]> = [
      ["merge_split", null],
      ["export_images", null],
      ["stamp", "hf-range"],
    ];
    for (const [panel, field] of rangeFields) {
      await openPanel(page, panel);
      if (field) await page.fill(`[data-testid="${field}"]`, "1-2");
      expect(await page.locator('[data-testid="range-message"]').count(), panel).toBe(0);
    }
    expect(await page.locator("body").textContent()).not.toContain("Document has zero pages");
    await openPanel(page, "inspector");
  });

  it("bytes the renderer refuses leave an empty page and one error notice", async () => {
    const { page } = s;
    await openDoc(guide);
    await waitForDrawnPage(page);
    host.overrideReply("read_pdf_bytes", 200, [1, 2, 3, 4]);
    try {
      const copy = writePdf(join(dir, "broken.pdf"), [{ text: ["never drawn"] }]);
      await openDoc(copy);
      await expect.poll(() => page.locator('[data-testid="notice"]').getAttribute("data-kind")).toBe("error");
      expect(await inkRatio(page)).toBe(0);
      expect(await page.locator('[data-testid="password-notice"]').count()).toBe(0);
    } finally {
      host.overrideReply("read_pdf_bytes", null);
      await closeNotice(page);
    }
  });
});

describe("search while the text is on its way", () => {
  it("says the text is loading instead of counting no matches", async () => {
    const { page } = s;
    await page.fill('[data-testid="search-field"]', "needle");
    host.setDelay("extract_pdf_text", 1500, "slow-text.pdf");
    const slow = writePdf(join(dir, "slow-text.pdf"), [{ text: ["needle one"] }, { text: ["needle two", "needle three"] }]);
    await openDoc(slow);
    await page.locator('[data-testid="search-loading"]').waitFor();
    expect(await page.locator('[data-testid="search-matches"]').count()).toBe(0);
    await expect.poll(() => page.textContent('[data-testid="search-matches"]'), { timeout: 10_000 }).toBe("3 处匹配");
    expect(await page.locator('[data-testid="search-loading"]').count()).toBe(0);
    await page.fill('[data-testid="search-field"]', "");
  });
});

describe("search without the document's text", () => {
  const unavailable = { en: "Full-text search is not available for this document", "zh-CN": "此文档无法使用全文检索" };
  const cases: Array<[string, (to: string) => Promise<void>]> = [
    [
      "an owner password alone (the program's own protect)",
      async (to) => {
        const made = await host.backend("encrypt_pdf_document", {
          inputPath: guide,
          options: { userPassword: "", ownerPassword: "owner-secret", allowPrint: true, allowCopy: false, allowModify: false },
          outputPath: to,
        });
        expect(made.kind).toBe("json");
      },
    ],
    [
      "an owner password alone (qpdf, AES-256)",
      async (to) => {
        execFileSync("qpdf", ["--encrypt", "", "owner-secret", "256", "--", guide, to]);
      },
    ],
    [
      "text the back end could not extract",
      async (to) => {
        writePdf(to, [{ text: ["a needle the back end never reads"] }]);
        host.overrideReply("extract_pdf_text", 400, { code: "PDF_INVALID", message: "PDF invalid: no text" });
      },
    ],
  ];

  it.each(cases)("%s: says so instead of counting no matches", async (kind, make) => {
    const { page } = s;
    const doc = join(dir, `no-text-${cases.findIndex(([k]) => k === kind)}.pdf`);
    await make(doc);
    try {
      await openDoc(doc);
      await waitForDrawnPage(page);
      await page.fill('[data-testid="search-field"]', "needle");
      for (const lang of ["en", "zh-CN"] as const) {
        await setLanguage(page, lang);
        const told = page.locator('[data-testid="search-unavailable"]');
        await expect.poll(() => told.count()).toBe(1);
        expect(await told.textContent()).toBe(unavailable[lang]);
        expect(await page.locator('[data-testid="search-matches"]').count()).toBe(0);
        expect(await page.locator('[data-testid="search-bar"]').count()).toBe(0);
        if (kind.includes("program's own")) {
          const tag = lang === "en" ? "en" : "zh";
          await closeNotice(page);
          await screenshot(page, `search-unavailable-${tag}-light`);
          await setTheme(page, "dark");
          await screenshot(page, `search-unavailable-${tag}-dark`);
          await setTheme(page, "light");
        }
      }
      // the narrowest reader: minimum window, widest panel; the message wraps inside the bar
      await page.setViewportSize({ width: 980, height: 640 });
      await openPanel(page, "diff");
      for (const lang of ["zh-CN", "en"] as const) {
        await setLanguage(page, lang);
        const bar = await box(page.locator('[data-testid="reader-toolbar"]'));
        const told = page.locator('[data-testid="search-unavailable"]');
        expect(inside(await box(told), bar), lang).toBe(true);
        expect(await told.evaluate((el) => el.scrollWidth <= el.clientWidth), lang).toBe(true);
        if (kind.includes("program's own")) await screenshot(page, `search-unavailable-980-${lang === "en" ? "en" : "zh"}-light`);
      }
      await openPanel(page, "inspector");
    } finally {
      await page.setViewportSize({ width: 1320, height: 840 });
      host.overrideReply("extract_pdf_text", null);
      await page.fill('[data-testid="search-field"]', "");
    }
  });

  it("counts again once a document with text is open", async () => {
    const { page } = s;
    await page.fill('[data-testid="search-field"]', "needle");
    await openDoc(guide);
    await expect.poll(() => page.locator('[data-testid="search-matches"]').count(), { timeout: 10_000 }).toBe(1);
    expect(await page.locator('[data-testid="search-unavailable"]').count()).toBe(0);
    await page.fill('[data-testid="search-field"]', "");
  });
});

describe("page rail", () => {
  const shapes: Array<[string, number, number]> = [
    ["a4", 595, 842],
    ["tall", 300, 900],
    ["wide", 842, 595],
  ];
  it.each(shapes)("every visible row of %s pages holds its whole thumbnail and label", async (shape, width, height) => {
    const { page } = s;
    const doc = writePdf(
      join(dir, `rail-${shape}.pdf`),
      Array.from({ length: 8 }, (_, i) => ({ text: [`Page ${i + 1}`], width, height })),
    );
    await openDoc(doc);
    await waitForDrawnPage(page);
    // jump to a page below the fold: the rail scrolls just far enough to show its row
    await page.fill('[data-testid="page-field"]', "6");
    await page.press('[data-testid="page-field"]', "Enter");
    const list = page.locator('[data-testid="rail-pages"]');
    await expect.poll(() => page.locator('[data-testid="rail-row"][aria-current="page"]').getAttribute("data-page")).toBe("6");
    await expect.poll(() => page.locator('[data-testid="rail-row"][aria-current="page"] [data-testid="thumbnail"][data-drawn]').count()).toBe(1);
    await page.waitForTimeout(200);
    const view = await box(list);
    const rows = page.locator('[data-testid="rail-row"]');
    let seen = 0;
    for (let i = 0; i < (await rows.count()); i++) {
      const button = rows.nth(i);
      const row = await box(button.locator(".."));
      if (!overlaps(row, view)) continue;
      seen++;
      const label = await box(button.locator("span").last());
      const thumb = await box(button.locator('[data-testid="thumbnail"]'));
      const n = await button.getAttribute("data-page");
      expect(inside(label, row), `label of row ${n}`).toBe(true);
      expect(inside(thumb, row), `thumbnail of row ${n}`).toBe(true);
      expect(overlaps(label, thumb), `row ${n}`).toBe(false);
    }
    expect(seen).toBeGreaterThan(1);
    const current = page.locator('[data-testid="rail-row"][aria-current="page"]');
    expect(inside(await box(current.locator("span").last()), view), "current page's label in view").toBe(true);
    if (shape === "tall") {
      await screenshot(page, "rail-tall-light");
      await setTheme(page, "dark");
      await screenshot(page, "rail-tall-dark");
      await setTheme(page, "light");
    }
  });
});

describe("reader toolbar", () => {
  const panels = ["inspector", "organize", "merge_split", "stamp", "watermark", "redact", "compress", "images", "export_images", "diff"];

  async function expectToolbarInView(page: Page, what: string) {
    const viewport = page.viewportSize()!;
    const screen = { x: 0, y: 0, width: viewport.width, height: viewport.height };
    const bar = await box(page.locator('[data-testid="reader-toolbar"]'));
    expect(inside(bar, screen), `${what}: toolbar`).toBe(true);
    const controls = page.locator('[data-testid="reader-toolbar"] button, [data-testid="reader-toolbar"] input');
    const count = await controls.count();
    expect(count).toBeGreaterThan(10);
    for (let i = 0; i < count; i++) {
      const c = controls.nth(i);
      const name = (await c.getAttribute("data-testid")) ?? (await c.getAttribute("aria-label")) ?? String(i);
      const b = await box(c);
      expect(inside(b, bar) && inside(b, screen), `${what}: ${name} at ${JSON.stringify(b)}`).toBe(true);
    }
  }

  beforeAll(async () => {
    const { page } = s;
    await openDoc(guide);
    await waitForDrawnPage(page);
    await closeNotice(page);
    // a highlight on the page brings the clear-marks tool, a query the result button
    const frame = await box(page.locator('[data-testid="page-frame"]'));
    await page.click('[data-testid="tool-highlight"]');
    await page.mouse.click(frame.x + 200, frame.y + 200);
    await page.locator('[data-testid="clear-marks"]').waitFor();
    await page.locator('[data-testid="annotation-highlight"]').waitFor();
    await page.fill('[data-testid="search-field"]', "needle");
    await page.locator('[data-testid="search-matches"]').waitFor();
  });

  afterAll(async () => {
    await s.page.setViewportSize({ width: 1320, height: 840 });
  });

  it("keeps every control in view at 1320 x 840 with each side panel open", async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1320, height: 840 });
    for (const lang of ["en", "zh-CN"] as const) {
      await setLanguage(page, lang);
      for (const id of panels) {
        await openPanel(page, id);
        await expectToolbarInView(page, `${lang} ${id}`);
      }
    }
    await setLanguage(page, "en");
    await openPanel(page, "diff");
    await screenshot(page, "toolbar-1320-en-light");
    await setLanguage(page, "zh-CN");
    await openPanel(page, "inspector");
    await screenshot(page, "toolbar-1320-light");
    await setTheme(page, "dark");
    await screenshot(page, "toolbar-1320-dark");
    await setTheme(page, "light");
  });

  it("keeps every control in view at the 980 x 640 minimum window", async () => {
    const { page } = s;
    await page.setViewportSize({ width: 980, height: 640 });
    for (const lang of ["en", "zh-CN"] as const) {
      await setLanguage(page, lang);
      for (const id of ["inspector", "diff"]) {
        await openPanel(page, id);
        await expectToolbarInView(page, `${lang} ${id}`);
      }
      if (lang === "en") await screenshot(page, "toolbar-980-en-diff-light");
    }
    await openPanel(page, "inspector");
    await screenshot(page, "toolbar-980-light");
    await setTheme(page, "dark");
    await screenshot(page, "toolbar-980-dark");
    await setTheme(page, "light");
  });
});

describe("header bar with a long file name", () => {
  const longName = "Quarterly financial statements and board minutes 2026 final revised.pdf";
  // the window's own size, its minimum, and both sides of each breakpoint the bar follows
  const widths = [980, 1023, 1024, 1279, 1280, 1300, 1320, 1440, 1920];

  interface HeaderFacts {
    problems: string[];
    labels: boolean;
    nameCut: boolean;
    nameWidth: number;
  }

  /** Every button of the bar whole and reachable; the title's texts as the user sees them. */
  const readHeader = async (page: Page) => {
    // the bar is judged when the resize is seen, in the next frame
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return page.evaluate((): HeaderFacts => {
      const bar = document.querySelector('[data-testid="header-bar"]')!;
      const strip = document.querySelector('[data-testid="tool-strip"]')!.getBoundingClientRect();
      const style = getComputedStyle(bar);
      const outer = bar.getBoundingClientRect();
      const left = outer.left + parseFloat(style.paddingLeft);
      const right = Math.min(outer.right - parseFloat(style.paddingRight), window.innerWidth);
      const problems: string[] = [];
      for (const b of Array.from(bar.querySelectorAll("button"))) {
        const name = b.getAttribute("data-tool") ?? b.getAttribute("data-testid") ?? b.getAttribute("aria-label") ?? "?";
        const r = b.getBoundingClientRect();
        if (r.left < left - 0.5 || r.right > right + 0.5) problems.push(`${name} leaves the bar`);
        if (b.hasAttribute("data-tool") && (r.left < strip.left - 0.5 || r.right > strip.right + 0.5)) problems.push(`${name} is cut by the tool strip`);
        if (b.scrollWidth > b.clientWidth + 1) problems.push(`${name} cuts its own label`);
        // both ends of the button answer a click on it, not on whatever covers or clips it
        for (const x of [r.left + 2, r.right - 2]) {
          const hit = document.elementFromPoint(x, r.top + r.height / 2);
          if (!hit || !b.contains(hit)) problems.push(`${name} is hidden at x=${Math.round(x)}`);
        }
        if (b.hasAttribute("data-tool") && !b.getAttribute("title")) problems.push(`${name} has no tooltip`);
      }
      const app = document.querySelector('[data-testid="header-app-name"]') as HTMLElement;
      if (app.scrollWidth > app.clientWidth + 1) problems.push("the product name is cut");
      const file = document.querySelector('[data-testid="header-file-name"]') as HTMLElement;
      const nameCut = file.scrollWidth > file.clientWidth + 1;
      if (file.title !== file.textContent) problems.push(`the file name's tooltip is ${file.title}`);
      if (nameCut && getComputedStyle(file).textOverflow !== "ellipsis") problems.push("the file name is cut without an ellipsis");
      const label = document.querySelector('[data-tool="inspector"] span')!;
      return { problems, labels: getComputedStyle(label).display !== "none", nameCut, nameWidth: file.clientWidth };
    });
  };

  beforeAll(async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1320, height: 840 });
    await openDoc(writePdf(join(dir, longName), [{ text: ["A long name"] }]));
    await waitForDrawnPage(page);
    await closeNotice(page);
  });

  afterAll(async () => {
    await setTheme(s.page, "light");
    await s.page.setViewportSize({ width: 1320, height: 840 });
  });

  it.each(["en", "zh-CN"] as const)("keeps every tool whole in %s, the file name giving way first", async (lang) => {
    const { page } = s;
    await setLanguage(page, lang);
    for (const theme of ["light", "eyecare", "dark"]) {
      await setTheme(page, theme);
      for (const width of widths) {
        await page.setViewportSize({ width, height: 840 });
        const facts = await readHeader(page);
        const what = `${lang} ${theme} ${width}`;
        expect(facts.problems, what).toEqual([]);
        if (width < 1280) expect(facts.labels, what).toBe(false);
        // from 1320 on the labels fit once the name has given way
        if (width >= 1320) expect(facts.labels, what).toBe(true);
        // the name is never cut below its own 160 px while there is room
        if (width >= 1920) expect(facts.nameWidth, what).toBe(160);
      }
    }
    await setTheme(page, "light");
    await page.setViewportSize({ width: 1320, height: 840 });
    const facts = await readHeader(page);
    if (lang === "en") expect(facts.nameCut, "the long name gave way to the labels").toBe(true);
    const tag = lang === "en" ? "en" : "zh";
    await screenshot(page, `header-long-name-1320-${tag}-light`);
    await setTheme(page, "dark");
    await screenshot(page, `header-long-name-1320-${tag}-dark`);
    await setTheme(page, "light");
  });

  it("gives the labels up for icons with tooltips when even a cut name leaves no room", async () => {
    const { page } = s;
    await setLanguage(page, "en");
    await page.setViewportSize({ width: 1320, height: 840 });
    expect((await readHeader(page)).labels).toBe(true);
    // wider labels, as a larger system font would make them
    const wide = await page.addStyleTag({ content: '[data-tool] span { letter-spacing: 4px; }' });
    await page.setViewportSize({ width: 1330, height: 840 });
    const narrow = await readHeader(page);
    expect(narrow.problems).toEqual([]);
    expect(narrow.labels).toBe(false);
    // with icons there is room again for the name's full 160 px
    expect(narrow.nameWidth).toBe(160);
    const tips = await page.$$eval("[data-tool]", (els) => els.map((e) => e.getAttribute("title")));
    expect(tips).toEqual(["Merge/Split", "Organize", "Stamp", "Watermark", "Redact", "Compress", "Img→PDF", "Diff", "Inspect"]);
    await screenshot(page, "header-icons-1330-en-light");
    await setTheme(page, "dark");
    expect((await readHeader(page)).labels).toBe(false);
    await screenshot(page, "header-icons-1330-en-dark");
    await setTheme(page, "light");
    await wide.evaluate((el) => (el as Element).remove());
    await page.setViewportSize({ width: 1320, height: 840 });
    expect((await readHeader(page)).labels).toBe(true);
  });
});

describe("notices", () => {
  it("leave room to scroll the panel's last control clear of them", async () => {
    const { page } = s;
    for (const size of [
      { width: 1320, height: 840 },
      { width: 980, height: 640 },
    ]) {
      await page.setViewportSize(size);
      await openPanel(page, "inspector");
      // a failed open leaves the document and shows a long error notice
      await emitOpen(page, `/nowhere/${"a-rather-long-folder-name/".repeat(6)}missing.pdf`);
      const notice = page.locator('[data-testid="notice"]');
      await expect.poll(() => notice.getAttribute("data-kind")).toBe("error");
      const body = page.locator('[data-testid="side-panel-body"]');
      await body.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForTimeout(100);
      const last = page.locator('[data-testid="meta-trash"]');
      expect(overlaps(await box(last), await box(notice)), `${size.width} x ${size.height}`).toBe(false);
      await closeNotice(page);
    }
    await page.setViewportSize({ width: 1320, height: 840 });
  });
});

describe("tooltips in the Chinese interface", () => {
  it("come from the dictionary, apart from the document's own names", async () => {
    const { page } = s;
    await setLanguage(page, "zh-CN");
    await openDoc(guide);
    await waitForDrawnPage(page);
    await closeNotice(page);
    const info = await host.backend("inspect_pdf_document", { path: guide });
    const facts = info.value as { path: string; fileName: string; sha256: string };
    const data = new Set([facts.path, facts.fileName, facts.sha256]);
    const image = join(dir, "stamp.png");
    const found = new Map<string, string>();
    const collect = async (where: string) => {
      for (const title of await page.$$eval("[title]", (els) => els.map((e) => e.getAttribute("title") ?? ""))) {
        if (!data.has(title) && !/[\u4e00-\u9fff]/.test(title)) found.set(title, where);
      }
    };
    for (const id of ["inspector", "organize", "merge_split", "images", "stamp", "watermark", "redact", "compress", "export_images", "diff"]) {
      await openPanel(page, id);
      if (id === "merge_split") {
        host.answerDialog("plugin:dialog|open", [guide]);
        await page.click('[data-testid="merge-add"]');
        await expect.poll(() => page.locator('[data-testid="path-list"] li').count()).toBe(2);
      }
      if (id === "images") {
        data.add(image);
        host.answerDialog("plugin:dialog|open", [image, image]);
        await page.click('[data-testid="images-add"]');
        await page.locator('[data-testid="path-list"] li').first().waitFor();
      }
      if (id === "organize") {
        await page.locator('[data-testid="org-delete"]').first().click();
      }
      await collect(id);
    }
    expect(Object.fromEntries(found)).toEqual({});
  });
});
