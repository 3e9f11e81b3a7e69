// The launch path's opening calls go out before the page's first render; these are the
// orders of answers that must still end as the launch sequence says.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { writePdf } from "./pdfgen";
import { launchBrowser, openPage, removeDir, startHost, tempDir, waitForDrawnPage, type Host, type Session } from "./helpers";

let browser: Browser;
let dir: string;
const opened: { host: Host; s: Session }[] = [];

async function launch(path: string, delay?: { cmd: string; ms: number }) {
  const host = await startHost({ dataDir: join(dir, `data-${opened.length}`), launchArgs: [path] });
  if (delay) host.setDelay(delay.cmd, delay.ms, path);
  const s = await openPage(browser, host.url);
  opened.push({ host, s });
  return { host, s };
}

const calledFor = (host: Host, cmd: string, path: string) =>
  host.calls.some((c) => c.cmd === cmd && (c.args as { path?: string }).path === path);

beforeAll(async () => {
  dir = tempDir("launch");
  browser = await launchBrowser();
});

afterAll(async () => {
  for (const { host, s } of opened) {
    await s.context.close();
    await host.close();
  }
  await browser?.close();
  removeDir(dir);
});

describe("opening the launch path", () => {
  it("lets a path handed over while the launch path still loads win, and asks no text for the loser", async () => {
    const slow = writePdf(join(dir, "slow.pdf"), [{ text: ["slow launch"] }]);
    const other = writePdf(join(dir, "handed.pdf"), [{ text: ["handed over"] }, { text: ["two"] }, { text: ["three"] }]);
    const { host, s } = await launch(slow, { cmd: "read_pdf_bytes", ms: 1500 });
    const { page } = s;
    await expect.poll(() => calledFor(host, "read_pdf_bytes", slow)).toBe(true);
    await page.evaluate((p) => window.__LUMADOC_BRIDGE__!.__emit("lumadoc://open-paths", [p]), other);
    await expect.poll(() => page.textContent('[data-testid="header-file-name"]')).toBe("handed.pdf");
    await waitForDrawnPage(page);
    // the launch path's late answers arrive meanwhile and are dropped
    await new Promise((r) => setTimeout(r, 2000));
    expect(await page.textContent('[data-testid="header-file-name"]')).toBe("handed.pdf");
    expect(await page.textContent('[data-testid="page-count"]')).toBe("/ 3");
    expect(calledFor(host, "extract_pdf_text", other)).toBe(true);
    expect(calledFor(host, "extract_pdf_text", slow)).toBe(false);
    expect(await page.$('[data-testid="notice"]')).toBeNull();
    expect(s.problems).toEqual([]);
  });

  it("reports a launch path that is no document once, and stays on the welcome screen", async () => {
    const broken = join(dir, "broken.pdf");
    writeFileSync(broken, "%PDF-1.7\nthis is not a document");
    const { host, s } = await launch(broken);
    const { page } = s;
    const notice = page.locator('[data-testid="notice"]');
    await expect.poll(() => notice.getAttribute("data-kind")).toBe("error");
    expect(await page.textContent('[data-testid="notice-text"]')).toContain("PDF");
    expect(await page.$('[data-testid="reader"]')).toBeNull();
    expect(calledFor(host, "extract_pdf_text", broken)).toBe(false);
    expect(s.problems).toEqual([]);
  });
});
