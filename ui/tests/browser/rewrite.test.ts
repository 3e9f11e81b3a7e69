// A tool whose output replaces the open document itself: the reader must show
// the new file (facts, pages, outline, text), stay on its page when the file
// still has it, and keep the success notice.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { join } from "node:path";
import { writePdf, type OutlineSpec } from "./pdfgen";
import { launchBrowser, openPage, removeDir, screenshot, startHost, tempDir, waitForDrawnPage, type Host, type Session } from "./helpers";

let browser: Browser;
let dir: string;
let host: Host;
let s: Session;

beforeAll(async () => {
  dir = tempDir("rewrite");
  browser = await launchBrowser();
  host = await startHost({ dataDir: join(dir, "data") });
  s = await openPage(browser, host.url);
});

afterAll(async () => {
  await s?.context.close();
  await browser?.close();
  await host?.close();
  removeDir(dir);
});

const tid = (page: Page, id: string) => page.locator(`[data-testid="${id}"]`);

/** A document whose every page says which it is; page 2 also holds a secret word. */
function makeDoc(name: string, pages: number): string {
  const outline: OutlineSpec[] = [{ title: "Chapter one", page: 1 }];
  return writePdf(
    join(dir, name),
    Array.from({ length: pages }, (_, i) => ({ text: [`Page ${i + 1} marker`, i === 1 ? "secretword here" : "plain"] })),
    outline,
  );
}

async function openDoc(page: Page, path: string) {
  const before = host.calls.length;
  await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), path);
  await page.waitForFunction((n) => document.querySelector('[data-testid="header-file-name"]')?.textContent === n, path.split("/").pop()!);
  await waitForDrawnPage(page);
  // the open has ended once it has read the settings again; a tool run before that races with it
  await expect.poll(() => host.calls.slice(before).filter((c) => c.cmd === "get_settings").length).toBeGreaterThan(0);
}

async function goToPage(page: Page, n: number) {
  await tid(page, "page-field").fill(String(n));
  await tid(page, "page-field").press("Enter");
  await expect.poll(() => tid(page, "page-field").inputValue()).toBe(String(n));
}

async function openPanel(page: Page, id: string) {
  const frame = page.locator('[data-testid="side-panel"]');
  if ((await frame.count()) > 0 && (await frame.getAttribute("data-panel")) === id) return;
  await page.click(`[data-tool="${id}"]`);
  await page.locator(`[data-testid="side-panel"][data-panel="${id}"]`).waitFor();
}

async function matches(page: Page, query: string): Promise<string | null> {
  await tid(page, "search-field").fill(query);
  const count = tid(page, "search-matches");
  await count.waitFor();
  return count.textContent();
}

interface Case {
  name: string;
  pages: number;
  startPage: number;
  /** Fills the panel and presses its run button; the save dialog answers with the document's own path. */
  run: (page: Page) => Promise<void>;
  panel: string;
  pageCount: number;
  pageAfter: number;
  /** Search for the marker word afterwards. */
  markers: string;
  secret: string;
  outline: boolean;
}

const cases: Case[] = [
  {
    name: "extracting pages 1-5 of 50",
    pages: 50,
    startPage: 4,
    panel: "merge_split",
    run: async (page) => {
      await tid(page, "extract-range").fill("1-5");
      await tid(page, "extract-run").click();
    },
    pageCount: 5,
    pageAfter: 4,
    markers: "5 match(es)",
    secret: "1 match(es)",
    // an extracted file carries no outline
    outline: false,
  },
  {
    name: "organising down to three pages while on page 8",
    pages: 10,
    startPage: 8,
    panel: "organize",
    run: async (page) => {
      const deletes = tid(page, "org-delete");
      for (let i = 3; i < 10; i++) await deletes.nth(i).click();
      await expect.poll(() => tid(page, "org-keep-count").textContent()).toContain("3 / 10");
      await tid(page, "org-run").click();
    },
    pageCount: 3,
    pageAfter: 1,
    markers: "3 match(es)",
    secret: "1 match(es)",
    outline: false,
  },
  {
    name: "redacting a word (a report)",
    pages: 6,
    startPage: 5,
    panel: "redact",
    run: async (page) => {
      await tid(page, "redact-keywords").fill("secretword");
      await tid(page, "redact-run").click();
    },
    pageCount: 6,
    pageAfter: 5,
    markers: "6 match(es)",
    secret: "0 match(es)",
    outline: true,
  },
  {
    name: "compressing (a report)",
    pages: 4,
    startPage: 3,
    panel: "compress",
    run: async (page) => tid(page, "compress-run").click(),
    pageCount: 4,
    pageAfter: 3,
    markers: "4 match(es)",
    secret: "1 match(es)",
    outline: true,
  },
];

describe("a tool that writes over the open document", () => {
  beforeAll(async () => {
    if ((await s.page.getAttribute("html", "lang")) !== "en") await s.page.click('[data-testid="language-button"]');
  });

  it.each(cases)("$name shows the new file", async (c) => {
    const { page } = s;
    const path = makeDoc(`${c.panel}.pdf`, c.pages);
    await openDoc(page, path);
    await expect.poll(() => tid(page, "page-count").textContent()).toBe(`/ ${c.pages}`);
    await goToPage(page, c.startPage);
    await tid(page, "search-field").fill("");
    await openPanel(page, c.panel);
    const before = host.calls.length;
    host.answerDialog("plugin:dialog|save", path);
    await c.run(page);

    // the open ends by reading the settings again
    const reopened = () => {
      const cmds = host.calls.slice(before).map((x) => x.cmd);
      const inspected = cmds.indexOf("inspect_pdf_document");
      return inspected >= 0 && cmds.indexOf("get_settings", inspected) > inspected;
    };
    await expect.poll(reopened, { timeout: 20_000 }).toBe(true);
    expect(await tid(page, "page-count").textContent()).toBe(`/ ${c.pageCount}`);
    expect(await tid(page, "page-field").inputValue()).toBe(String(c.pageAfter));
    await waitForDrawnPage(page);
    // opened again by its path, as any open: facts, bytes, then the text
    const after = host.calls.slice(before);
    for (const cmd of ["inspect_pdf_document", "read_pdf_bytes", "extract_pdf_text"]) {
      expect(after.filter((x) => x.cmd === cmd).map((x) => (x.args as { path: string }).path), cmd).toEqual([path]);
    }
    expect(await tid(page, "rail-row").count()).toBe(c.pageCount);
    expect(await matches(page, "marker")).toBe(c.markers);
    expect(await matches(page, "secretword")).toBe(c.secret);
    await tid(page, "rail-tab-outline").click();
    expect(await tid(page, "outline-row").count()).toBe(c.outline ? 1 : 0);
    await page.locator('[data-testid="rail"] button').first().click();
    // the success notice is still the one on screen
    expect(await tid(page, "notice").getAttribute("data-kind")).toBe("success");
    if (c.panel === "merge_split") {
      await screenshot(page, "rewrite-extract-en-light");
      await page.click('[data-testid="theme-button"]');
      await page.click('[data-testid="theme-button"]');
      expect(await page.getAttribute("html", "data-theme")).toBe("dark");
      await screenshot(page, "rewrite-extract-en-dark");
      await page.click('[data-testid="language-button"]');
      await screenshot(page, "rewrite-extract-zh-dark");
      await page.click('[data-testid="theme-button"]');
      expect(await page.getAttribute("html", "data-theme")).toBe("light");
      await screenshot(page, "rewrite-extract-zh-light");
      await page.click('[data-testid="language-button"]');
    }
    await tid(page, "search-field").fill("");
    await tid(page, "notice").getByRole("button", { name: "close" }).click();
  });

  it("an output elsewhere leaves the reader on the open document", async () => {
    const { page } = s;
    const path = makeDoc("elsewhere.pdf", 6);
    await openDoc(page, path);
    await goToPage(page, 6);
    await openPanel(page, "merge_split");
    const before = host.calls.length;
    host.answerDialog("plugin:dialog|save", join(dir, "elsewhere_extracted.pdf"));
    await tid(page, "extract-range").fill("1-2");
    await tid(page, "extract-run").click();
    await expect.poll(() => tid(page, "notice").getAttribute("data-kind")).toBe("success");
    await page.waitForTimeout(300);
    expect(host.calls.slice(before).some((c) => c.cmd === "inspect_pdf_document")).toBe(false);
    expect(await tid(page, "page-count").textContent()).toBe("/ 6");
    expect(await tid(page, "page-field").inputValue()).toBe("6");
    await tid(page, "notice").getByRole("button", { name: "close" }).click();
  });
});
