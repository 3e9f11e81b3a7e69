// The settings dialog and the updater, with the shell's updater scripted by the test.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Route } from "playwright-core";
import { findHarness } from "./fixtures";
import { Session } from "./session";

const ready = findHarness() !== null && existsSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist/index.html"));

let dir = "";
let s: Session;
const tid = (id: string) => s.page.getByTestId(id);
const json = (route: Route, value: unknown, status = 200) =>
  route.fulfill({ status, contentType: "application/json", body: JSON.stringify(value) });

async function emitProgress(payload: unknown) {
  await s.page.evaluate((p) => {
    (window as unknown as { __LUMADOC_BRIDGE__: { __emit(e: string, p: unknown): void } }).__LUMADOC_BRIDGE__.__emit("lumadoc://updater-progress", p);
  }, payload);
}

/** A gate the test opens when it wants a held reply to go out. */
function gate() {
  let open: () => void = () => undefined;
  const opened = new Promise<void>((r) => (open = r));
  return { opened, open };
}

describe.skipIf(!ready)("settings dialog and updater", () => {
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), "lmd-settings-"));
    s = await Session.open({ dataDir: path.join(dir, "data") });
    await tid("language-button").click();
    await tid("settings-button").click();
    await tid("settings-dialog").waitFor();
  }, 60_000);

  afterAll(async () => {
    await s?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const lastSaved = () => s.lastCall("save_settings")?.args.settings as Record<string, unknown> | undefined;

  it("every control saves at once", async () => {
    await tid("set-zoom").fill("125");
    await expect.poll(() => tid("set-zoom-value").textContent()).toBe("125%");
    await expect.poll(() => lastSaved()?.defaultZoom).toBe(1.25);
    await tid("set-theme-eyecare").click();
    await expect.poll(() => s.page.locator("html").getAttribute("data-theme")).toBe("eyecare");
    expect(lastSaved()?.theme).toBe("eyecare");
    await tid("set-revealAfterExport").uncheck();
    await expect.poll(() => lastSaved()?.revealAfterExport).toBe(false);
    await tid("set-lang-zh").click();
    await expect.poll(() => s.page.locator("html").getAttribute("lang")).toBe("zh-CN");
    await tid("set-lang-en").click();
    await tid("set-theme-light").click();
    expect(await tid("set-clear-recent").isDisabled()).toBe(true);
    // the saved record is the back end's now
    const stored = await s.page.evaluate(async () =>
      (window as unknown as { __LUMADOC_BRIDGE__: { invoke(c: string): Promise<unknown> } }).__LUMADOC_BRIDGE__.invoke("get_settings"),
    );
    expect(stored).toMatchObject({ defaultZoom: 1.25, revealAfterExport: false, theme: "light", language: "en" });
  });

  it("a check that finds nothing says so; a failed check shows its message", async () => {
    s.handle("plugin:updater|check", (route) => json(route, null));
    await tid("update-check").click();
    await expect.poll(() => tid("update-status").textContent()).toBe("You are on the latest version");
    s.handle("plugin:updater|check", (route) => json(route, "network unreachable", 400));
    await tid("update-check").click();
    await expect.poll(() => tid("update-status").textContent()).toBe("Update check failed: network unreachable");
  });

  it("the channel mas switches the updater off", async () => {
    s.handle("get_distribution_channel", (route) => json(route, "mas"));
    await tid("update-check").click();
    await expect.poll(() => tid("update-status").textContent()).toBe("Signed auto-updates are available in the direct desktop build.");
    s.handle("get_distribution_channel", (route) => json(route, "direct"));
  });

  it("a check goes on while the dialog is closed; install shows progress, then restarts", async () => {
    const g = gate();
    const checkArgs: unknown[] = [];
    s.handle("plugin:updater|check", async (route, call) => {
      checkArgs.push(call.args);
      await g.opened;
      await json(route, { rid: 7, version: "0.3.0", currentVersion: "0.2.1", body: "one\ntwo\nthree\nfour\nfive" });
    });
    await tid("update-check").click();
    await expect.poll(() => tid("update-check").textContent()).toContain("Checking for updates…");
    expect(await tid("update-check").isDisabled()).toBe(true);
    await tid("settings-done").click();
    g.open();
    await s.page.waitForTimeout(200);
    await tid("settings-button").click();
    await expect.poll(() => tid("update-status").textContent()).toContain("Update available: v0.3.0");
    expect(await tid("update-notes").textContent()).toBe("one\ntwo\nthree");
    expect(checkArgs).toEqual([{ timeout: 15000 }]);

    const step = gate();
    let restarted = 0;
    s.handle("plugin:process|restart", async (route) => {
      restarted++;
      await json(route, null);
    });
    s.handle("plugin:updater|download_and_install", async (route, call) => {
      expect(call.args).toEqual({ rid: 7 });
      await emitProgress({ event: "Started", data: { contentLength: 1000 }, rid: 7 });
      await expect.poll(() => tid("update-progress").textContent()).toBe("0%");
      await emitProgress({ event: "Progress", data: { chunkLength: 333 }, rid: 7 });
      await expect.poll(() => tid("update-progress").textContent()).toBe("33%");
      await emitProgress({ event: "Progress", data: { chunkLength: 333 }, rid: 7 });
      await expect.poll(() => tid("update-progress").textContent()).toBe("67%");
      await emitProgress({ event: "Progress", data: { chunkLength: 334 }, rid: 7 });
      await emitProgress({ event: "Finished", rid: 7 });
      await expect.poll(() => tid("update-progress").textContent()).toBe("100%");
      step.open();
      await json(route, null);
    });
    await tid("update-install").click();
    await step.opened;
    await expect.poll(() => restarted).toBe(1);
  });

  it("without a content length the amount downloaded shows and the bar stays at 15 %", async () => {
    // the restart above was only pretended: start the page afresh
    await s.page.reload();
    await tid("settings-button").click();
    s.handle("plugin:updater|check", (route) => json(route, { rid: 8, version: "0.3.1", body: null }));
    await tid("update-check").click();
    await tid("update-install").waitFor();
    expect(await tid("update-notes").count()).toBe(0);
    const done = gate();
    s.handle("plugin:updater|download_and_install", async (route) => {
      await emitProgress({ event: "Started", data: { contentLength: null } });
      await emitProgress({ event: "Progress", data: { chunkLength: 1_572_864 } });
      await expect.poll(() => tid("update-progress").textContent()).toBe("1.50 MB");
      expect(await tid("update-bar").getAttribute("style")).toContain("width: 15%");
      done.open();
      await json(route, "signature does not match", 400);
    });
    await tid("update-install").click();
    await done.opened;
    await expect.poll(() => tid("update-status").textContent()).toBe("Update check failed: signature does not match");
  });

  it("the backdrop closes the dialog, a click inside does not", async () => {
    await tid("settings-dialog").click({ position: { x: 10, y: 10 } });
    expect(await tid("settings-dialog").count()).toBe(1);
    await tid("settings-backdrop").click({ position: { x: 5, y: 5 } });
    await expect.poll(() => tid("settings-dialog").count()).toBe(0);
  });
});
