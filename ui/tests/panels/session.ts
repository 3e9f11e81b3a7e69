// One browser session on the real page, with the back end behind the test
// host and the shell's dialogs answered by the test.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type Page, type Route } from "playwright-core";
import { startHost, type RunningHost } from "./hostAdapter";

export interface IpcCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type DialogAnswer = string | string[] | boolean | null;
export type DialogKind = "open" | "save" | "message";

function chromiumPath(): string {
  if (process.env.LUMADOC_CHROMIUM) return process.env.LUMADOC_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("No chromium found on PATH (set LUMADOC_CHROMIUM)");
}

export class Session {
  readonly calls: IpcCall[] = [];
  private answers = new Map<string, DialogAnswer[]>();
  private held = new Map<string, (route: Route, call: IpcCall) => Promise<void>>();
  readonly consoleErrors: string[] = [];

  private constructor(
    readonly browser: Browser,
    readonly page: Page,
    readonly host: RunningHost,
  ) {}

  /** bridge false serves the page without the desktop bridge (browser preview mode). */
  static async open(opts: { dataDir: string; env?: Record<string, string>; bridge?: boolean }): Promise<Session> {
    const host = await startHost(opts);
    const browser = await chromium.launch({
      downloadsPath: opts.dataDir,
      executablePath: chromiumPath(),
      args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    const page = await browser.newPage({ viewport: { width: 1440, height: 960 } });
    const s = new Session(browser, page, host);
    page.on("console", (m) => {
      if (m.type() === "error") s.consoleErrors.push(m.text());
    });
    await page.route("**/__lumadoc_ipc/**", (route) => s.onIpc(route));
    await page.goto(host.url);
    if (opts.bridge === false) await page.getByTestId("open-button").waitFor();
    else await page.waitForFunction(() => !!(window as { __LUMADOC_BRIDGE__?: unknown }).__LUMADOC_BRIDGE__);
    return s;
  }

  private async onIpc(route: Route) {
    const url = new URL(route.request().url());
    const cmd = decodeURIComponent(url.pathname.replace(/^.*\/__lumadoc_ipc\//, ""));
    let args: Record<string, unknown> = {};
    try {
      args = JSON.parse(route.request().postData() ?? "{}");
    } catch {
      args = {};
    }
    const call = { cmd, args };
    this.calls.push(call);
    const custom = this.held.get(cmd);
    if (custom) return custom(route, call);
    if (cmd.startsWith("plugin:dialog|")) {
      const a = this.answers.get(cmd.slice("plugin:dialog|".length))?.shift();
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(a === undefined ? null : a) });
    }
    if (cmd === "plugin:opener|reveal_item_in_dir" || cmd === "plugin:opener|open_url") {
      return route.fulfill({ status: 200, contentType: "application/json", body: "null" });
    }
    return route.fallback();
  }

  /** Queues answers of the shell's "open" (files and folders), "save" or "message" dialog, in order. */
  answer(kind: DialogKind, ...answers: DialogAnswer[]) {
    this.answers.set(kind, [...(this.answers.get(kind) ?? []), ...answers]);
  }

  /** Drops answers that an earlier step left unused. */
  resetDialogs() {
    this.answers.clear();
  }

  /** Answers a shell command with a handler of the test's own. */
  handle(cmd: string, fn: (route: Route, call: IpcCall) => Promise<void>) {
    this.held.set(cmd, fn);
  }

  callsOf(cmd: string): IpcCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  lastCall(cmd: string): IpcCall | undefined {
    return this.callsOf(cmd).at(-1);
  }

  /** Program commands only (no dialogs, opener or settings traffic). */
  programCalls(): IpcCall[] {
    return this.calls.filter((c) => !c.cmd.startsWith("plugin:") && !["get_settings", "save_settings", "take_launch_paths"].includes(c.cmd));
  }

  /** Opens the file unless it is the open document already. */
  async ensureDocument(file: string) {
    const shown = this.page.getByTestId("header-file-name");
    if ((await shown.count()) > 0 && (await shown.getAttribute("title")) === path.basename(file)) return;
    await this.openDocument(file);
  }

  async openDocument(file: string) {
    this.resetDialogs();
    this.answer("open", [file]);
    const before = this.calls.length;
    await this.page.getByTestId("open-button").click();
    await this.page.getByTestId("header-file-name").filter({ hasText: path.basename(file) }).waitFor();
    // The open ends by re-reading the settings, after the renderer has answered and
    // the inspector has been shown; acting earlier races with that step.
    const deadline = Date.now() + 20_000;
    while (!this.calls.slice(before).some((c) => c.cmd === "get_settings")) {
      if (Date.now() > deadline) throw new Error(`opening ${file} did not finish`);
      await this.page.waitForTimeout(25);
    }
    await this.page.getByTestId("side-panel").waitFor();
  }

  /** Opens a panel afresh (its inputs start from their initial values). */
  async openPanel(id: string) {
    const frame = this.page.getByTestId("side-panel");
    if ((await frame.count()) > 0) {
      await frame.getByRole("button", { name: "close" }).first().click();
      await frame.waitFor({ state: "detached" });
    }
    if (id === "export_images") {
      await this.page.getByTestId("export-menu").click();
      await this.page.getByRole("menuitem").first().click();
    } else {
      await this.page.locator(`[data-tool="${id}"]`).click();
    }
    const wanted = this.page.locator(`[data-testid="side-panel"][data-panel="${id}"]`);
    await wanted.waitFor();
  }


  notice() {
    return this.page.getByTestId("notice");
  }

  async screenshot(dir: string, name: string) {
    mkdirSync(dir, { recursive: true });
    await this.page.screenshot({ path: path.join(dir, `${name}.png`) });
  }

  async close() {
    await this.browser.close();
    await this.host.close();
  }
}
