import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
// @ts-expect-error plain JS test host without type declarations
import { startHost as startHostJs } from "../host/server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const screenshotDir = resolve(here, "../../test-results/screenshots");

export interface Host {
  url: string;
  calls: { cmd: string; args: unknown }[];
  assets: string[];
  answerDialog(cmd: string, ...answers: unknown[]): void;
  setDelay(cmd: string, ms: number, match?: string): void;
  overrideReply(cmd: string, status: number | null, value?: unknown): void;
  backend(cmd: string, args?: unknown): Promise<{ kind: string; value?: unknown }>;
  close(): Promise<void>;
}

export function startHost(options: { dataDir?: string; launchArgs?: string[]; bridge?: boolean } = {}): Promise<Host> {
  return startHostJs(options) as Promise<Host>;
}

export function findChromium(): string {
  const fromEnv = process.env.LUMADOC_CHROMIUM;
  if (fromEnv) return fromEnv;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      const p = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
      if (p && existsSync(p)) return p;
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH (install Debian's chromium package or set LUMADOC_CHROMIUM)");
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

export interface Session {
  page: Page;
  context: BrowserContext;
  /** Content-security-policy violations and page errors seen so far. */
  problems: string[];
  /** Answers for the page's next prompts (undefined dismisses). */
  promptAnswers: (string | undefined)[];
}

/** A fresh page that records policy violations, page errors and console errors. */
export async function openPage(browser: Browser, url: string, viewport = { width: 1320, height: 840 }): Promise<Session> {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const problems: string[] = [];
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      // eslint-disable-next-line no-console
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const page = await context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" && /Content Security Policy|CSP violation|Refused to/i.test(msg.text())) problems.push(msg.text());
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  const promptAnswers: (string | undefined)[] = [];
  page.on("dialog", (d) => {
    const answer = promptAnswers.shift();
    void (answer === undefined ? d.dismiss() : d.accept(answer));
  });
  await page.goto(url);
  return { page, context, problems, promptAnswers };
}

export function tempDir(prefix: string): string {
  return mkdtempSync(join(tmpdir(), `lumadoc-${prefix}-`));
}

export function removeDir(dir: string): void {
  // The web view's helper processes can still be writing their caches for a moment after the
  // application has exited; retry instead of failing the test on that.
  rmSync(dir, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  // let colour transitions settle so the picture shows the final theme
  await page.waitForTimeout(250);
  await page.screenshot({ path });
  return path;
}

/** Share of canvas pixels that are not white (0 for a blank page). */
export async function inkRatio(page: Page, selector = '[data-testid="page-canvas"]'): Promise<number> {
  return page.$eval(selector, (el) => {
    const canvas = el as HTMLCanvasElement;
    const ctx = canvas.getContext("2d");
    if (!ctx || canvas.width === 0 || canvas.height === 0) return 0;
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 16) if (data[i]! < 240 || data[i + 1]! < 240 || data[i + 2]! < 240) ink++;
    return ink / (data.length / 16);
  });
}

/** Waits until the reader has drawn a non-blank page and no drawing is in flight, twice in a row. */
export async function waitForDrawnPage(page: Page): Promise<void> {
  await page.waitForSelector('[data-testid="page-canvas"]');
  const drawn = () =>
    page.waitForFunction(
      () => {
        if (document.querySelector('[data-testid="reader-loading"]')) return false;
        const c = document.querySelector('[data-testid="page-canvas"]') as HTMLCanvasElement | null;
        if (!c || c.width < 2) return false;
        const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 64) if (d[i]! < 200) return true;
        return false;
      },
      undefined,
      { timeout: 20_000 },
    );
  await drawn();
  await page.waitForTimeout(150);
  await drawn();
}
