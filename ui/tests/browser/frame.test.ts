import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_SETTINGS } from "../../src/lib/types";
import { writePdf } from "./pdfgen";
import { launchBrowser, openPage, removeDir, screenshot, startHost, tempDir, waitForDrawnPage, type Host, type Session } from "./helpers";

let browser: Browser;
let dir: string;

beforeAll(async () => {
  dir = tempDir("frame");
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  removeDir(dir);
});

const settings = (over: Record<string, unknown> = {}) => ({ ...DEFAULT_SETTINGS, ...over });

const bodyColour = (s: Session) => s.page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe("welcome screen, themes and languages", () => {
  let host: Host;
  let s: Session;
  let doc: string;
  const recent = Array.from({ length: 8 }, (_, i) => `/nowhere/recent-${i + 1}.pdf`);

  beforeAll(async () => {
    doc = writePdf(join(dir, "themes.pdf"), [{ text: ["Theme check", "a page to look at"] }, { text: ["two"] }]);
    host = await startHost({ dataDir: join(dir, "welcome-data") });
    const saved = await host.backend("save_settings", { settings: settings({ recentFiles: recent }) });
    expect(saved.kind).toBe("json");
    s = await openPage(browser, host.url);
  });
  afterAll(async () => {
    await s?.context.close();
    await host?.close();
  });

  it("shows the six most recent documents and no reader without a launch path", async () => {
    const { page } = s;
    const items = page.locator('[data-testid="recent-item"]');
    await expect.poll(() => items.count()).toBe(6);
    expect(await items.nth(0).textContent()).toBe("recent-1.pdf/nowhere/recent-1.pdf");
    expect(await page.$('[data-testid="reader"]')).toBeNull();
    expect(await page.getAttribute("html", "lang")).toBe("zh-CN");
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    await screenshot(page, "welcome-light");
  });

  it("shows a back-end failure record as an error notice", async () => {
    const { page } = s;
    await page.locator('[data-testid="recent-item"]').nth(2).click();
    const notice = page.locator('[data-testid="notice"]');
    await expect.poll(() => notice.getAttribute("data-kind")).toBe("error");
    expect(await page.textContent('[data-testid="notice-text"]')).toContain("/nowhere/recent-3.pdf");
    expect(await page.$('[data-testid="reader"]')).toBeNull();
  });

  it("shows a plain-text rejection of the shell as an error notice", async () => {
    const { page } = s;
    host.overrideReply("inspect_pdf_document", 400, "Command inspect_pdf_document not allowed by ACL");
    await page.locator('[data-testid="recent-item"]').nth(0).click();
    await expect.poll(() => page.textContent('[data-testid="notice-text"]')).toBe("Command inspect_pdf_document not allowed by ACL");
    host.overrideReply("inspect_pdf_document", null);
    await page.click('[data-testid="notice"] button[aria-label="close"]');
    expect(await page.$('[data-testid="notice"]')).toBeNull();
  });

  it("opens quick-tool panels from the cards and toggles them from the header", async () => {
    const { page } = s;
    expect(await page.locator('[data-testid="quick-card"]').evaluateAll((els) => els.map((e) => e.getAttribute("data-panel")))).toEqual([
      "merge_split",
      "merge_split",
      "redact",
      "images",
    ]);
    await page.click('[data-testid="quick-card"][data-panel="redact"]');
    // a card sets its panel, it does not toggle
    await page.click('[data-testid="quick-card"][data-panel="redact"]');
    expect(await page.getAttribute('[data-testid="side-panel"]', "data-panel")).toBe("redact");
    await page.click('[data-tool="redact"]');
    expect(await page.$('[data-testid="side-panel"]')).toBeNull();
    await page.click('[data-tool="diff"]');
    expect(await page.getAttribute('[data-testid="side-panel"]', "data-panel")).toBe("diff");
    expect(await page.$eval('[data-testid="side-panel"]', (el) => (el as HTMLElement).offsetWidth)).toBe(384);
    expect(await page.getAttribute('[data-tool="diff"]', "aria-pressed")).toBe("true");
  });

  it("keeps an open panel when a document opens", async () => {
    const { page } = s;
    host.answerDialog("plugin:dialog|open", doc);
    await page.click('[data-testid="open-button"]');
    await waitForDrawnPage(page);
    expect(await page.getAttribute('[data-testid="side-panel"]', "data-panel")).toBe("diff");
    const open = host.calls.find((c) => c.cmd === "plugin:dialog|open");
    expect(open?.args).toMatchObject({ multiple: false, filters: [{ name: "PDF Document", extensions: ["pdf"] }] });
    await page.click('[data-testid="side-panel"] button[aria-label="close"]');
  });

  it("exports the text from the Export menu, reveals it, and ends quietly on a cancelled dialog", async () => {
    const { page } = s;
    const before = host.calls.length;
    await page.click('[data-testid="export-menu"]');
    await page.click("text=导出纯文本 TXT");
    await page.waitForTimeout(300);
    // the dialog answered nothing: no export, no notice
    expect(host.calls.slice(before).map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
    expect(host.calls[before]!.args).toMatchObject({ defaultPath: "themes_text.txt", filters: [{ name: "Plain Text", extensions: ["txt"] }] });
    expect(await page.$('[data-testid="notice"]')).toBeNull();

    const out = join(dir, "exported.md");
    host.answerDialog("plugin:dialog|save", out);
    await page.click('[data-testid="export-menu"]');
    await page.click("text=导出 Markdown");
    await expect.poll(() => page.getAttribute('[data-testid="notice"]', "data-kind")).toBe("success");
    const exported = host.calls.find((c) => c.cmd === "export_pdf_text");
    expect(exported?.args).toEqual({ path: doc, outputPath: out, format: "markdown" });
    expect(readFileSync(out, "utf8")).toContain("Theme check");
    expect(host.calls.find((c) => c.cmd === "plugin:opener|reveal_item_in_dir")?.args).toEqual({ path: out });
    expect(await page.$('[data-testid="notice"] >> text=打开结果')).toBeNull();
    expect(await page.isVisible('[data-testid="notice"] button[aria-label="所在目录"]')).toBe(true);
    await page.click('[data-testid="notice"] button[aria-label="close"]');
  });

  it("cycles the three themes and saves each choice", async () => {
    const { page } = s;
    const expected = [
      ["eyecare", "rgb(237, 243, 232)"],
      ["dark", "rgb(9, 13, 22)"],
      ["light", "rgb(248, 250, 252)"],
    ];
    expect(await bodyColour(s)).toBe("rgb(248, 250, 252)");
    for (const [theme, colour] of expected) {
      await page.click('[data-testid="theme-button"]');
      expect(await page.getAttribute("html", "data-theme")).toBe(theme);
      expect(await bodyColour(s)).toBe(colour);
      const stage = await page.$eval(".lmd-canvas-stage", (el) => getComputedStyle(el).backgroundColor);
      expect(stage).toBe({ eyecare: "rgb(225, 235, 218)", dark: "rgb(7, 11, 18)", light: "rgb(238, 242, 246)" }[theme!]);
      await screenshot(page, `reader-${theme}`);
      await expect.poll(async () => ((await host.backend("get_settings")).value as { theme: string }).theme).toBe(theme);
    }
  });

  it("switches the language of every text at once", async () => {
    const { page } = s;
    await page.click('[data-testid="language-button"]');
    expect(await page.getAttribute("html", "lang")).toBe("en");
    expect(await page.textContent('[data-testid="open-button"]')).toBe("Open");
    expect(await page.textContent('[data-testid="language-button"]')).toBe("中文");
    // every tool of the strip fits the default window in the longer language
    const strip = await page.$eval('[data-testid="tool-strip"]', (el) => [el.scrollWidth, el.clientWidth]);
    expect(strip[0]).toBeLessThanOrEqual(strip[1]!);
    await page.click('[data-testid="theme-button"]');
    await screenshot(page, "reader-eyecare-en");
    await page.click('[data-testid="theme-button"]');
    await screenshot(page, "reader-dark-en");
    await page.click('[data-testid="language-button"]');
    expect(await page.getAttribute("html", "lang")).toBe("zh-CN");
    expect(await page.textContent('[data-testid="open-button"]')).toBe("打开");
    await expect.poll(async () => ((await host.backend("get_settings")).value as { language: string }).language).toBe("zh-cn");
  });

  it("reports a settings change that could not be saved", async () => {
    const { page } = s;
    host.overrideReply("save_settings", 400, { code: "IO_ERROR", message: "Failed to write settings: disk full" });
    await page.click('[data-testid="theme-button"]');
    await expect.poll(() => page.textContent('[data-testid="notice-text"]')).toBe("Failed to write settings: disk full");
    host.overrideReply("save_settings", null);
    expect(s.problems).toEqual([]);
  });
});

describe("page rail on a long document", () => {
  let host: Host;
  let s: Session;
  beforeAll(async () => {
    const long = writePdf(
      join(dir, "long.pdf"),
      Array.from({ length: 200 }, (_, i) => ({ text: [`Page number ${i + 1}`] })),
    );
    host = await startHost({ dataDir: join(dir, "long-data"), launchArgs: [long] });
    s = await openPage(browser, host.url);
  });
  afterAll(async () => {
    await s?.context.close();
    await host?.close();
  });

  it("renders only the visible rows and follows the current page", async () => {
    const { page } = s;
    await waitForDrawnPage(page);
    expect(await page.textContent('[data-testid="page-count"]')).toBe("/ 200");
    const rows = page.locator('[data-testid="rail-row"]');
    const count = await rows.count();
    expect(count).toBeGreaterThan(3);
    expect(count).toBeLessThan(15);
    await expect.poll(() => page.locator('[data-testid="thumbnail"][data-drawn]').count()).toBeGreaterThan(2);
    await page.fill('[data-testid="page-field"]', "150");
    await page.press('[data-testid="page-field"]', "Enter");
    const active = page.locator('[data-testid="rail-row"][aria-current="page"]');
    await expect.poll(() => active.getAttribute("data-page")).toBe("150");
    expect(await active.isVisible()).toBe(true);
    expect(await rows.count()).toBeLessThan(15);
    const pages = (await rows.evaluateAll((els) => els.map((e) => Number(e.getAttribute("data-page"))))).sort((a, b) => a - b);
    expect(pages[0]).toBeGreaterThan(100);
    await waitForDrawnPage(page);
    await screenshot(page, "rail-long");
    expect(s.problems).toEqual([]);
  });
});

describe("browser preview mode", () => {
  let host: Host;
  let s: Session;
  beforeAll(async () => {
    host = await startHost({ dataDir: join(dir, "preview-data"), bridge: false });
    s = await openPage(browser, host.url);
  });
  afterAll(async () => {
    await s?.context.close();
    await host?.close();
  });

  it("reads a chosen file in the page and keeps settings in local storage", async () => {
    const { page } = s;
    expect(await page.isVisible('[data-testid="browser-banner"]')).toBe(true);
    const file = writePdf(join(dir, "picked.pdf"), [{ text: ["Picked in the page", "searchable words"] }, { text: ["more words"] }]);
    await page.setInputFiles('[data-testid="file-input"]', file);
    await waitForDrawnPage(page);
    expect(await page.textContent('[data-testid="header-file-name"]')).toBe("picked.pdf");
    expect(await page.getAttribute('[data-testid="side-panel"]', "data-panel")).toBe("inspector");
    await page.fill('[data-testid="search-field"]', "words");
    await expect.poll(() => page.textContent('[data-testid="search-matches"]')).toBe("2 处匹配");
    await page.click('[data-testid="theme-button"]');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("lumadoc.settings.v1") ?? "null"));
    expect(stored).toMatchObject({ theme: "eyecare", language: "zh-cn", defaultZoom: 1 });
    await screenshot(page, "preview-eyecare");
    // nothing went to the back end
    expect(host.calls).toEqual([]);
    await page.reload();
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe("eyecare");
  });

  it("refuses file commands with the desktop-only message", async () => {
    const { page } = s;
    await page.evaluate(() => {
      const raw = JSON.parse(localStorage.getItem("lumadoc.settings.v1") ?? "{}");
      localStorage.setItem("lumadoc.settings.v1", JSON.stringify({ ...raw, recentFiles: ["/some/file.pdf"] }));
    });
    await page.reload();
    await page.click('[data-testid="recent-item"]');
    await expect.poll(() => page.textContent('[data-testid="notice-text"]')).toBe(
      "This file operation requires the Lumadoc desktop application.",
    );
    await screenshot(page, "welcome-eyecare");
    await page.click('[data-testid="theme-button"]');
    await screenshot(page, "welcome-dark");
    expect(host.calls).toEqual([]);
    expect(s.problems).toEqual([]);
  });
});
