import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { writePdf } from "./pdfgen";
import { inkRatio, launchBrowser, openPage, removeDir, screenshot, startHost, tempDir, waitForDrawnPage, type Host, type Session } from "./helpers";

let browser: Browser;
let dir: string;
let host: Host;
let s: Session;
let small: string;
let other: string;

beforeAll(async () => {
  dir = tempDir("reader");
  small = writePdf(join(dir, "guide.pdf"), [
    { text: ["Lumadoc reader guide", "first page about the needle in a haystack"] },
    { text: ["Second page", "nothing here"] },
    { text: ["Third page", "needle again and needle once more"], width: 842, height: 595 },
    { text: ["Fourth page", "rotated by the file"], rotate: 90 },
    { text: ["Fifth page", "last needle"] },
  ], [
    { title: "Start", page: 1, children: [{ title: "Deeper", page: 2 }] },
    { title: "   ", page: 3 },
    { title: "By number", page: 4, pageAsNumber: true },
    // levels 0 to 5: the sixth is not listed
    { title: "L0", page: 5, children: [{ title: "L1", children: [{ title: "L2", children: [{ title: "L3", children: [{ title: "L4", children: [{ title: "L5" }] }] }] }] }] },
  ]);
  other = writePdf(join(dir, "other.pdf"), [{ text: ["Other document"] }, { text: ["two"] }]);
  browser = await launchBrowser();
  host = await startHost({ dataDir: join(dir, "data"), launchArgs: [small] });
  s = await openPage(browser, host.url);
});

afterAll(async () => {
  await s?.context.close();
  await browser?.close();
  await host?.close();
  removeDir(dir);
});

describe("launch and reading", () => {
  it("runs the launch sequence and draws page 1 of the launch path", async () => {
    const { page } = s;
    await waitForDrawnPage(page);
    expect(await page.textContent('[data-testid="page-count"]')).toBe("/ 5");
    await expect.poll(() => inkRatio(page)).toBeGreaterThan(0.001);
    const order = () => host.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
    expect(order().slice(0, 2)).toEqual(["get_settings", "take_launch_paths"]);
    await expect.poll(order).toEqual(expect.arrayContaining(["inspect_pdf_document", "read_pdf_bytes", "extract_pdf_text", "get_settings"]));
    expect(host.calls.find((c) => c.cmd === "inspect_pdf_document")?.args).toEqual({ path: small });
    // no panel was open, so the inspector opens
    expect(await page.getAttribute('[data-testid="side-panel"]', "data-panel")).toBe("inspector");
    expect(await page.textContent('[data-testid="header-file-name"]')).toBe("guide.pdf");
    await screenshot(page, "reader-light");
  });

  it("zooms in steps, fits width and page, and rotates the view", async () => {
    const { page } = s;
    const label = () => page.textContent('[data-testid="zoom-label"]');
    const frameSize = () => page.$eval('[data-testid="page-frame"]', (el) => [(el as HTMLElement).offsetWidth, (el as HTMLElement).offsetHeight]);
    expect(await label()).toBe("100%");
    expect(await frameSize()).toEqual([595, 842]);
    await page.click('button[aria-label="zoom in"]');
    expect(await label()).toBe("115%");
    for (let i = 0; i < 6; i++) await page.click('button[aria-label="zoom out"]');
    expect(await label()).toBe("35%");
    await waitForDrawnPage(page);
    expect((await frameSize())[0]).toBe(Math.floor(595 * 0.35));

    const stage = await page.$eval('[data-testid="stage"]', (el) => [el.clientWidth - 48, el.clientHeight - 48]);
    await page.click('[data-testid="fit-width"]');
    const expectedWidth = Math.min(3.5, Math.max(0.35, Math.round((Math.max(240, stage[0]! - 64) / 595) * 100) / 100));
    expect(await label()).toBe(`${Math.round(expectedWidth * 100)}%`);
    await page.click('[data-testid="fit-page"]');
    const byW = Math.max(240, stage[0]! - 64) / 595;
    const byH = Math.max(240, stage[1]! - 56) / 842;
    expect(await label()).toBe(`${Math.round(Math.min(byW, byH) * 100)}%`);
    await waitForDrawnPage(page);
    const [w, h] = await frameSize();
    await page.click('[data-testid="rotate-view"]');
    await waitForDrawnPage(page);
    expect(await frameSize()).toEqual([h, w]);
    await screenshot(page, "reader-rotated");
    for (let i = 0; i < 3; i++) await page.click('[data-testid="rotate-view"]');
    await waitForDrawnPage(page);
    expect(await frameSize()).toEqual([w, h]);
  });

  it("moves by the page field and the arrows", async () => {
    const { page } = s;
    const field = page.locator('[data-testid="page-field"]');
    for (const bad of ["0", "12", "word"]) {
      await field.fill(bad);
      await field.press("Enter");
      expect(await field.inputValue()).toBe("1");
    }
    await field.fill("3");
    await field.press("Enter");
    expect(await field.inputValue()).toBe("3");
    await page.click('button[aria-label="next page"]');
    expect(await field.inputValue()).toBe("4");
    await page.click('button[aria-label="previous page"]');
    await page.click('button[aria-label="previous page"]');
    await page.click('button[aria-label="previous page"]');
    expect(await field.inputValue()).toBe("1");
    expect(await page.isDisabled('button[aria-label="previous page"]')).toBe(true);
  });

  it("searches the extracted text and cycles through the hits", async () => {
    const { page } = s;
    const field = page.locator('[data-testid="page-field"]');
    await page.fill('[data-testid="search-field"]', "  NEEDLE ");
    await expect.poll(() => page.textContent('[data-testid="search-matches"]')).toBe("4 处匹配");
    // hits on pages 1, 3, 5: Next from a fresh query shows 3, then 5, then 1
    await expect.poll(() => page.textContent('[data-testid="search-bar"]')).toContain("第 1 页 · 1 处匹配");
    await page.click('[data-testid="search-matches"]');
    expect(await field.inputValue()).toBe("3");
    expect(await page.textContent('[data-testid="search-bar"]')).toContain("2 处匹配");
    expect(await page.textContent('[data-testid="search-snippet"]')).toBe("Third page needle again and needle once more");
    await page.press('[data-testid="search-field"]', "Enter");
    expect(await field.inputValue()).toBe("5");
    await page.press('[data-testid="search-field"]', "Enter");
    expect(await field.inputValue()).toBe("1");
    await page.click('button[aria-label="clear search"]');
    expect(await page.$('[data-testid="search-matches"]')).toBeNull();
  });

  it("adds and removes highlights and notes", async () => {
    const { page } = s;
    const box = (await page.locator('[data-testid="page-frame"]').boundingBox())!;
    await page.click('[data-testid="tool-highlight"]');
    await page.mouse.click(box.x + box.width - 2, box.y + box.height / 2);
    const hl = page.locator('[data-testid="annotation-highlight"]');
    await expect.poll(() => hl.count()).toBe(1);
    const left = await hl.evaluate((el) => (el as HTMLElement).style.left);
    expect(parseFloat(left)).toBeCloseTo((0.85 - 0.12) * 100, 5);
    expect(await page.getAttribute('[data-testid="tool-highlight"]', "aria-pressed")).toBe("false");

    s.promptAnswers.push("   ");
    await page.click('[data-testid="tool-note"]');
    await page.mouse.click(box.x + 100, box.y + 100);
    expect(await page.locator('[data-testid="annotation-note"]').count()).toBe(0);
    expect(await page.getAttribute('[data-testid="tool-note"]', "aria-pressed")).toBe("false");

    s.promptAnswers.push("  check this  ");
    await page.click('[data-testid="tool-note"]');
    await page.mouse.click(box.x + 100, box.y + 100);
    await expect.poll(() => page.textContent('[data-testid="annotation-note"]')).toBe("check this");
    await screenshot(page, "reader-annotations");
    await hl.click();
    expect(await hl.count()).toBe(0);
    await page.click('[data-testid="clear-marks"]');
    expect(await page.locator('[data-testid="annotation-note"]').count()).toBe(0);
  });

  it("lists the outline with titles, levels and unresolved entries", async () => {
    const { page } = s;
    await page.click('[data-testid="rail-tab-outline"]');
    const rows = page.locator('[data-testid="outline-row"]');
    await expect.poll(() => rows.count()).toBe(9);
    expect(await rows.allTextContents()).toEqual(["Start1", "Deeper2", "(Untitled)3", "By number", "L05", "L1", "L2", "L3", "L4"]);
    expect(await rows.nth(8).evaluate((el) => (el as HTMLElement).style.paddingLeft)).toBe("56px");
    expect(await rows.nth(1).evaluate((el) => (el as HTMLElement).style.paddingLeft)).toBe("20px");
    expect(await rows.nth(3).isDisabled()).toBe(true);
    await rows.nth(2).click();
    expect(await page.inputValue('[data-testid="page-field"]')).toBe("3");
    await page.click("text=缩略图");
  });

  it("lets a newer open win over a slow older one", async () => {
    const { page } = s;
    host.setDelay("read_pdf_bytes", 1500, "guide.pdf");
    await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), small);
    await new Promise((r) => setTimeout(r, 100));
    await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p, "/ignored.pdf"]), other);
    await expect.poll(() => page.textContent('[data-testid="header-file-name"]')).toBe("other.pdf");
    await waitForDrawnPage(page);
    await new Promise((r) => setTimeout(r, 2000));
    // the slow first answer arrived meanwhile and was dropped
    expect(await page.textContent('[data-testid="header-file-name"]')).toBe("other.pdf");
    expect(await page.textContent('[data-testid="page-count"]')).toBe("/ 2");
    expect(host.calls.some((c) => c.cmd === "inspect_pdf_document" && (c.args as { path: string }).path === "/ignored.pdf")).toBe(false);
  });

  it("opens the first PDF of a native drop and ignores drops without one", async () => {
    const { page } = s;
    const emit = (payload: unknown) => page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://drag-drop", p), payload);
    const before = host.calls.length;
    await emit({ type: "drop", paths: ["/x/a.png", "/x/b.jpg"] });
    await new Promise((r) => setTimeout(r, 300));
    expect(host.calls.slice(before).some((c) => c.cmd === "inspect_pdf_document")).toBe(false);
    const upper = join(dir, "UPPER.PDF");
    writeFileSync(upper, (await import("./pdfgen")).makePdf([{ text: ["capital"] }]));
    await emit({ type: "drop", paths: ["/x/a.png", upper, small] });
    await expect.poll(() => page.textContent('[data-testid="header-file-name"]')).toBe("UPPER.PDF");
    expect(s.problems).toEqual([]);
  });

  it("draws Chinese text of a font the file does not embed, through the packed character maps", async () => {
    const { page } = s;
    const out = join(dir, "cjk.pdf");
    const stamped = await host.backend("watermark_pdf", {
      inputPath: other,
      options: { text: "机密文件", fontSize: 64, opacity: 1, angleDeg: 0, colorHex: "#1E3A8A", pageRange: null },
      outputPath: out,
    });
    expect(stamped.kind).toBe("json");
    await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), out);
    await expect.poll(() => page.textContent('[data-testid="header-file-name"]')).toBe("cjk.pdf");
    await expect.poll(() => page.textContent('[data-testid="page-count"]')).toBe("/ 2");
    await waitForDrawnPage(page);
    await expect.poll(() => host.assets.some((a) => a.startsWith("/pdfjs-cmaps/") && a.endsWith(".bcmap"))).toBe(true);
    // the blue of the watermark text is on the page
    const blue = () => page.$eval('[data-testid="page-canvas"]', (el) => {
      const c = el as HTMLCanvasElement;
      const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 2]! > 100 && d[i]! < 90 && d[i + 1]! < 110) n++;
      return n;
    });
    await expect.poll(blue).toBeGreaterThan(200);
    await screenshot(page, "reader-cjk");
    expect(s.problems).toEqual([]);
  });

  it("warns on an encrypted document and finds no text in it", async () => {
    const { page } = s;
    const locked = join(dir, "locked.pdf");
    const made = await host.backend("encrypt_pdf_document", {
      inputPath: small,
      options: { userPassword: "", ownerPassword: "owner-secret", allowPrint: true, allowCopy: false, allowModify: false },
      outputPath: locked,
    });
    expect(made.kind).toBe("json");
    const before = host.calls.length;
    await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), locked);
    await expect.poll(() => page.textContent('[data-testid="header-file-name"]')).toBe("locked.pdf");
    await expect.poll(() => page.isVisible('[data-testid="encrypted-warning"]')).toBe(true);
    await waitForDrawnPage(page);
    await page.fill('[data-testid="search-field"]', "needle");
    // no text was extracted: no count either
    const told = page.locator('[data-testid="search-unavailable"]');
    await expect.poll(() => told.count()).toBe(1);
    expect(await told.textContent()).toBe("此文档无法使用全文检索");
    expect(await page.locator('[data-testid="search-matches"]').count()).toBe(0);
    expect(host.calls.slice(before).some((c) => c.cmd === "extract_pdf_text")).toBe(false);
    await screenshot(page, "reader-encrypted");
    await page.fill('[data-testid="search-field"]', "");
    expect(s.problems).toEqual([]);
  });
});
