// Browser preview mode: no desktop bridge. Every tool ends at its dialog
// without a call or a notice; the page-image export offers downloads instead.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findHarness, makePdf } from "./fixtures";
import { Session } from "./session";

const ready = findHarness() !== null && existsSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist/index.html"));

let dir = "";
let s: Session;
const tid = (id: string) => s.page.getByTestId(id);

describe.skipIf(!ready)("tool panels in browser preview mode", () => {
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), "lmd-preview-"));
    mkdirSync(path.join(dir, "data"), { recursive: true });
    writeFileSync(path.join(dir, "Annual Report.pdf"), makePdf([{ text: "first page" }, { text: "second page" }, { text: "third page" }]));
    s = await Session.open({ dataDir: path.join(dir, "data"), bridge: false });
    await tid("language-button").click();
    await s.page.setInputFiles('[data-testid="file-input"]', path.join(dir, "Annual Report.pdf"));
    await tid("header-file-name").waitFor();
    await tid("side-panel").waitFor();
  }, 60_000);

  afterAll(async () => {
    await s?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("every run ends at its dialog: nothing is called and no notice appears", async () => {
    const runs: Array<[string, string]> = [
      ["merge_split", "extract-run"],
      ["merge_split", "split-run"],
      ["organize", "org-run"],
      ["watermark", "wm-run"],
      ["redact", "redact-run"],
      ["compress", "compress-run"],
      ["stamp", "hf-run"],
      ["inspector", "meta-scrub"],
    ];
    for (const [panel, button] of runs) {
      await s.openPanel(panel);
      await tid(button).click();
      await s.page.waitForTimeout(100);
      expect(await s.notice().count(), `${panel} ${button}`).toBe(0);
    }
    expect(s.calls).toEqual([]);
  });

  it("the merge list starts empty and the Trash is not offered for a page-side document", async () => {
    await s.openPanel("merge_split");
    expect(await tid("path-list").count()).toBe(0);
    expect(await tid("merge-run").isDisabled()).toBe(true);
    await s.openPanel("inspector");
    expect(await tid("meta-trash").isDisabled()).toBe(true);
  });

  it("the page-image export offers each image as a download", async () => {
    await s.openPanel("export_images");
    expect(await tid("exp-prefix").getAttribute("placeholder")).toBe("Annual Report");
    await tid("exp-range").fill("!2");
    await tid("exp-dpi-150").click();
    const names: string[] = [];
    s.page.on("download", (d) => names.push(d.suggestedFilename()));
    await tid("exp-run").click();
    const notice = s.page.locator('[data-testid="notice"][data-kind="success"]');
    await notice.waitFor();
    expect(await notice.getByTestId("notice-text").textContent()).toBe("Exported 2 high-DPI image(s) successfully");
    await expect.poll(() => names).toEqual(["Annual_Report_p001.png", "Annual_Report_p003.png"]);
    expect(s.calls).toEqual([]);
  });

  it("the updater is offered only in the desktop application", async () => {
    await tid("settings-button").click();
    expect(await tid("update-check").isDisabled()).toBe(true);
    expect(await tid("update-status").textContent()).toBe("Signed auto-updates are available in the direct desktop build.");
    await tid("settings-done").click();
  });
});
