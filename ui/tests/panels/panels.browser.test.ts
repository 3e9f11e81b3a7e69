// The ten tool panels, the page-image export and the settings dialog in a
// real browser, against the real back end behind the test host. Every run's
// output is judged by an outside tool.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Route } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { findHarness, makePdf } from "./fixtures";
import { encryptWithQpdf, imageFacts, makePng, pdfInfo, pdfPages, pdfPageTexts, qpdfCheck } from "./oracles";
import { Session, type DialogAnswer, type DialogKind } from "./session";
import { screenshotDir } from "../browser/helpers";

const ready = findHarness() !== null && existsSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist/index.html"));
const shots = path.join(screenshotDir, "panels");

let dir = "";
let s: Session;
const file = (name: string) => path.join(dir, name);
let n = 0;
const out = (name: string) => path.join(dir, "out", `${++n}-${name}`);

function writeFixtures() {
  mkdirSync(file("out"), { recursive: true });
  writeFileSync(
    file("doc.pdf"),
    makePdf(
      [
        { text: "Page one mail jane.doe@example.com" },
        { text: "Page two Project Apollo" },
        { text: "Page three closing" },
      ],
      { Title: "Quarterly", Author: "Jane Doe", Producer: "Hand Writer" },
    ),
  );
  writeFileSync(file("b.pdf"), makePdf([{ text: "Page one mail changed" }, { text: "Page two Project Apollo" }]));
  writeFileSync(file("seal.png"), makePng(120, 60));
  writeFileSync(file("a.png"), makePng(300, 200, [20, 120, 200]));
  encryptWithQpdf(file("doc.pdf"), file("locked.pdf"), "user-pw", "owner-pw");
}

async function run(action: () => Promise<void>, answers: Array<[DialogKind, DialogAnswer]>) {
  const notice = s.notice();
  if ((await notice.count()) > 0) await notice.getByRole("button", { name: "close" }).click();
  s.resetDialogs();
  for (const [kind, a] of answers) s.answer(kind, a);
  await action();
}

async function waitNotice(kind: "success" | "error" | "info" = "success") {
  const notice = s.notice();
  await notice.waitFor({ timeout: 20_000 });
  const got = await notice.getAttribute("data-kind");
  if (got !== kind) throw new Error(`expected a ${kind} notice, got ${got}: ${await notice.textContent()}`);
  return notice;
}

function saveDialogName(): string | undefined {
  const c = s.lastCall("plugin:dialog|save");
  const p = c?.args.defaultPath;
  return typeof p === "string" ? path.basename(p) : undefined;
}

const tid = (id: string) => s.page.getByTestId(id);

describe.skipIf(!ready)("tool panels drive the real back end", () => {
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), "lmd-panels-"));
    writeFixtures();
    s = await Session.open({ dataDir: file("data"), env: { XDG_DATA_HOME: file("xdg") } });
    await tid("language-button").click(); // English labels in the screenshots of the first theme
    await s.openDocument(file("doc.pdf"));
  }, 60_000);

  afterAll(async () => {
    await s?.close();
    if (dir && !process.env.LUMADOC_KEEP) rmSync(dir, { recursive: true, force: true });
  });

  interface Row {
    name: string;
    panel: string;
    /** Fills the inputs and presses the run button. */
    act: () => Promise<void>;
    /** Answers of the dialogs the run opens, given the output path. */
    dialogs: (o: string) => Array<[DialogKind, DialogAnswer]>;
    command: string;
    args: (o: string) => Record<string, unknown>;
    proposed: string | null;
    check: (o: string) => void;
    /** Checks of the page after the reply. */
    after?: () => Promise<void>;
    /** Open password of an encrypted output, for the outside tools. */
    password?: string;
  }

  const doc = () => file("doc.pdf");
  const rows: Row[] = [
    {
      name: "merge",
      panel: "merge_split",
      act: async () => {
        s.answer("open", [file("b.pdf")]);
        await tid("merge-add").click();
        await s.page.getByTestId("path-list").getByText("b.pdf").waitFor();
        await tid("merge-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "merge_pdf_files",
      args: (o) => ({ inputPaths: [doc(), file("b.pdf")], outputPath: o }),
      proposed: "Lumadoc_merged.pdf",
      check: (o) => {
        expect(pdfPages(o)).toBe(5);
        expect(pdfPageTexts(o)[3]).toContain("changed");
      },
      after: async () => {
        // a PDF output offers to open it; revealAfterExport (on) revealed it at once
        expect(await s.notice().getByRole("button", { name: "Open Result" }).count()).toBe(1);
        expect(s.lastCall("plugin:opener|reveal_item_in_dir")?.args.path).toMatch(/Lumadoc_merged\.pdf$/);
      },
    },
    {
      name: "extract, range sent exactly as typed",
      panel: "merge_split",
      act: async () => {
        await tid("extract-range").fill(" 3, 1 ");
        await tid("extract-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "extract_pdf_pages",
      args: (o) => ({ inputPath: doc(), pageRange: " 3, 1 ", outputPath: o }),
      proposed: "doc_extracted.pdf",
      check: (o) => {
        const texts = pdfPageTexts(o);
        expect(texts).toHaveLength(2);
        expect(texts[0]).toContain("three");
        expect(texts[1]).toContain("one");
      },
    },
    {
      name: "split into chunks of two",
      panel: "merge_split",
      act: async () => {
        await tid("split-chunk").fill("2");
        await tid("split-run").click();
      },
      dialogs: (o) => {
        mkdirSync(o, { recursive: true });
        return [["open", o]];
      },
      command: "split_pdf_document",
      args: (o) => ({ inputPath: doc(), chunkSize: 2, outputDir: o }),
      proposed: null,
      check: (o) => {
        const files = readdirSync(o).filter((f) => f.endsWith(".pdf")).sort();
        expect(files).toHaveLength(2);
        expect(files.map((f) => pdfPages(path.join(o, f)))).toEqual([2, 1]);
        for (const f of files) expect(qpdfCheck(path.join(o, f)).ok).toBe(true);
      },
    },
    {
      name: "organise: kept rows in list order with their rotation",
      panel: "organize",
      act: async () => {
        const rowsL = s.page.getByTestId("org-row");
        await rowsL.nth(0).getByTestId("org-rotate").click(); // page 1 +90
        await rowsL.nth(1).getByTestId("org-delete").click(); // drop page 2
        await rowsL.nth(2).getByRole("button", { name: "Up" }).click(); // 1 3 2
        await tid("org-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "organize_pdf_pages",
      args: (o) => ({
        inputPath: doc(),
        plan: [
          { sourcePage: 1, rotateDelta: 90 },
          { sourcePage: 3, rotateDelta: 0 },
        ],
        outputPath: o,
      }),
      proposed: "doc_organized.pdf",
      check: (o) => {
        expect(pdfPages(o)).toBe(2);
        const texts = pdfPageTexts(o);
        expect(texts[1]).toContain("three");
        const rot = execFileSync("pdfinfo", ["-f", "1", "-l", "2", o], { encoding: "utf8" });
        expect(rot).toMatch(/Page\s+1 rot:\s+90/);
        expect(rot).toMatch(/Page\s+2 rot:\s+0/);
      },
    },
    {
      name: "watermark: trimmed text, opacity as a fraction, blank range as null",
      panel: "watermark",
      act: async () => {
        await tid("wm-text").fill("  SECRET  ");
        await tid("wm-range").fill("   ");
        await tid("wm-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "watermark_pdf",
      args: (o) => ({
        inputPath: doc(),
        options: { text: "SECRET", fontSize: 44, opacity: 0.24, angleDeg: 35, colorHex: "#E11D48", pageRange: null },
        outputPath: o,
      }),
      proposed: "doc_watermarked.pdf",
      check: (o) => {
        expect(pdfPageTexts(o).every((t) => t.includes("SECRET"))).toBe(true);
      },
    },
    {
      name: "redaction: keyword list and the default replacement",
      panel: "redact",
      act: async () => {
        await tid("redact-phone").uncheck();
        await tid("redact-id").uncheck();
        await tid("redact-bank").uncheck();
        await tid("redact-keywords").fill("Apollo，Apollo\n ");
        await tid("redact-replacement").fill("   ");
        await tid("redact-run").click();
      },
      after: async () => {
        expect(await tid("redact-report").textContent()).toMatch(/Erased 2 sensitive hit\(s\) across 2 page\(s\)/);
      },
      dialogs: (o) => [["save", o]],
      command: "redact_pdf_pii",
      args: (o) => ({
        inputPath: doc(),
        options: {
          redactPhone: false,
          redactIdCard: false,
          redactEmail: true,
          redactBankCard: false,
          customKeywords: ["Apollo"],
          replacement: "[REDACTED]",
          pageRange: null,
        },
        outputPath: o,
      }),
      proposed: "doc_redacted.pdf",
      check: (o) => {
        const all = pdfPageTexts(o).join("\n");
        expect(all).not.toContain("jane.doe@example.com");
        expect(all).not.toContain("Apollo");
        expect(all).toContain("[REDACTED]");
      },
    },
    {
      name: "compression with its report",
      panel: "compress",
      act: async () => {
        await tid("compress-run").click();
      },
      after: async () => {
        expect(await tid("compress-savings").textContent()).toMatch(/^[-+]\d+\.\d%$/);
      },
      dialogs: (o) => [["save", o]],
      command: "compress_pdf_document",
      args: (o) => ({ inputPath: doc(), outputPath: o }),
      proposed: "doc_optimized.pdf",
      check: (o) => expect(pdfPages(o)).toBe(3),
    },
    {
      name: "images to PDF at their own size",
      panel: "images",
      act: async () => {
        s.answer("open", [file("a.png"), file("seal.png")]);
        await tid("images-add").click();
        await s.page.getByTestId("path-list").getByText("seal.png").waitFor();
        await tid("images-mode-fit_image").check();
        await tid("images-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "convert_images_to_pdf",
      args: (o) => ({ imagePaths: [file("a.png"), file("seal.png")], mode: "fit_image", outputPath: o }),
      proposed: "Lumadoc_images.pdf",
      check: (o) => expect(pdfPages(o)).toBe(2),
    },
    {
      name: "text export as Markdown",
      panel: "export-text:markdown",
      act: async () => {
        await tid("export-menu").click();
        await s.page.getByRole("menuitem").nth(1).click();
      },
      dialogs: (o) => [["save", o]],
      command: "export_pdf_text",
      args: (o) => ({ path: doc(), outputPath: o, format: "markdown" }),
      proposed: "doc_text.md",
      check: (o) => expect(readFileSync(o, "utf8")).toContain("Project Apollo"),
    },
    {
      name: "header and footer with Bates numbers",
      panel: "stamp",
      act: async () => {
        await tid("hf-preset-bates").click();
        await tid("hf-bates").waitFor();
        await expect.poll(() => tid("hf-run").textContent()).toContain("Bates");
        await tid("hf-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "stamp_header_footer_pdf",
      args: (o) => ({
        inputPath: doc(),
        options: {
          headerLeft: "",
          headerCenter: "",
          headerRight: "{bates}",
          footerLeft: "",
          footerCenter: "Page {page} of {total}",
          footerRight: "",
          pageRange: null,
          startNumber: 1,
          batesPrefix: "DOC-",
          batesStart: 1,
          batesDigits: 4,
          fontSize: 10,
          marginPt: 28,
          colorHex: "#475569",
          opacity: 0.85,
        },
        outputPath: o,
      }),
      proposed: "doc_bates.pdf",
      check: (o) => {
        const texts = pdfPageTexts(o);
        expect(texts[0]).toContain("DOC-0001");
        expect(texts[2]).toContain("DOC-0003");
        expect(texts[2]).toContain("Page 3 of 3");
      },
    },
    {
      name: "seal image at a custom point on the last page",
      panel: "stamp",
      act: async () => {
        await tid("stamp-tab-seal").click();
        s.answer("open", file("seal.png"));
        await tid("seal-pick").click();
        await tid("seal-preview").waitFor();
        await tid("seal-pos-custom").click();
        await tid("seal-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "stamp_image_on_pdf",
      args: (o) => ({
        inputPath: doc(),
        imagePath: file("seal.png"),
        options: { pageRange: "last", position: "custom", xPercent: 80, yPercent: 85, widthPercent: 22, opacity: 0.92, marginPt: 36 },
        outputPath: o,
      }),
      proposed: "doc_signed.pdf",
      check: (o) => {
        const list = execFileSync("pdfimages", ["-list", o], { encoding: "utf8" }).trim().split("\n").slice(2);
        expect(list.length).toBeGreaterThanOrEqual(1);
        expect(list.every((l) => /^\s*3\s/.test(l))).toBe(true);
      },
    },
    {
      name: "metadata editing sends all five fields",
      panel: "inspector",
      act: async () => {
        await tid("meta-edit-toggle").click();
        await tid("meta-title").fill("New Title");
        await tid("meta-author").fill("");
        await tid("meta-save").click();
      },
      dialogs: (o) => [["save", o]],
      command: "edit_pdf_metadata",
      args: (o) => ({
        inputPath: doc(),
        metadata: { title: "New Title", author: "", subject: "", keywords: "", creator: "" },
        outputPath: o,
      }),
      proposed: "doc_meta.pdf",
      check: (o) => {
        const info = pdfInfo(o);
        expect(info["Title"]).toBe("New Title");
        expect(info["Author"]).toBeUndefined();
      },
    },
    {
      name: "protect with an open password only",
      panel: "inspector",
      act: async () => {
        await tid("sec-protect-toggle").click();
        await tid("sec-user-pw").fill("u1");
        await tid("sec-owner-pw").fill("   ");
        await tid("sec-protect-run").click();
      },
      dialogs: (o) => [["save", o]],
      command: "encrypt_pdf_document",
      args: (o) => ({
        inputPath: doc(),
        options: { userPassword: "u1", ownerPassword: null, allowPrint: true, allowCopy: true, allowModify: false },
        outputPath: o,
      }),
      proposed: "doc_protected.pdf",
      password: "u1",
      check: (o) => {
        expect(pdfInfo(o, "u1")["Encrypted"]).toMatch(/^yes/);
        expect(qpdfCheck(o, "u1").ok).toBe(true);
        writeFileSync(file("protected.pdf"), readFileSync(o));
      },
    },
    {
      name: "scrub",
      panel: "inspector",
      act: async () => tid("meta-scrub").click(),
      dialogs: (o) => [["save", o]],
      command: "scrub_pdf_metadata",
      args: (o) => ({ inputPath: doc(), outputPath: o }),
      proposed: "doc_clean.pdf",
      check: (o) => {
        const info = pdfInfo(o);
        expect(info["Author"]).toBeUndefined();
        expect(info["Producer"] ?? "").not.toContain("Hand Writer");
      },
    },
  ];

  beforeEach(async () => {
    await s.ensureDocument(doc());
  });

  it.each(rows)("$name", async (row) => {
    const o = out(row.command.includes("split") ? "split" : row.proposed ?? "out");
    const before = s.calls.length;
    if (!row.panel.startsWith("export-text")) await s.openPanel(row.panel);
    await run(row.act, row.dialogs(o));
    await waitNotice("success");
    const call = s.calls.slice(before).filter((c) => c.cmd === row.command);
    expect(call).toHaveLength(1);
    expect(call[0]!.args).toEqual(row.args(o));
    if (row.proposed !== null) expect(saveDialogName()).toBe(row.proposed);
    if (!row.command.includes("split") && row.command !== "export_pdf_text") {
      const check = qpdfCheck(o, row.password);
      expect(check.ok, check.output).toBe(true);
    }
    row.check(o);
    await row.after?.();
  });

  it("unlocks a protected copy with its password", async () => {
    await s.openDocument(file("protected.pdf"));
    await s.openPanel("inspector");
    await tid("sec-unlock").waitFor();
    const o = out("unlocked.pdf");
    await run(async () => {
      await tid("sec-unlock-pw").fill("u1");
      await tid("sec-unlock-run").click();
    }, [["save", o]]);
    await waitNotice("success");
    expect(s.lastCall("decrypt_pdf_document")!.args).toEqual({ inputPath: file("protected.pdf"), password: "u1", outputPath: o });
    expect(saveDialogName()).toBe("protected_unlocked.pdf");
    expect(pdfInfo(o)["Encrypted"]).toMatch(/^no/);
    expect(await tid("sec-unlock-pw").inputValue()).toBe("");
    await s.openDocument(doc());
  });

  it("compares with a second document and saves the report", async () => {
    await s.openPanel("diff");
    s.answer("open", [file("b.pdf")]);
    await tid("diff-pick-b").click();
    await expect.poll(() => tid("diff-pick-b").textContent()).toContain("b.pdf");
    await tid("diff-run").click();
    await tid("diff-result").waitFor();
    expect(s.lastCall("diff_pdf_documents")!.args).toEqual({ pathA: doc(), pathB: file("b.pdf") });
    // page 1 modified and page 3 removed: both expanded at first
    await expect.poll(() => s.page.getByTestId("diff-lines").count()).toBe(2);
    const o = out("diff.md");
    await run(() => tid("diff-export").click(), [["save", o]]);
    await waitNotice("success");
    expect(saveDialogName()).toBe("doc_diff_report.md");
    const sent = s.lastCall("export_text_file")!.args as { outputPath: string; content: string };
    expect(sent.outputPath).toBe(o);
    expect(readFileSync(o, "utf8")).toBe(sent.content);
    expect(sent.content.length).toBeGreaterThan(0);
    // a Markdown output offers no Open button
    await expect.poll(() => s.notice().getByRole("button", { name: "Open Result" }).count()).toBe(0);
  });

  // Runs the open export panel into a new folder; answers the page-image saves it made.
  async function exportPageImages(folder: string) {
    mkdirSync(folder, { recursive: true });
    const before = s.calls.length;
    await run(() => tid("exp-run").click(), [["open", folder]]);
    await waitNotice("success");
    return s.calls.slice(before).filter((c) => c.cmd === "save_rendered_page_image");
  }

  it.each([
    { format: "png", dpi: 300, range: "1-2", names: ["doc_p001.png", "doc_p002.png"], size: [2480, 3508] },
    { format: "jpeg", dpi: 150, range: "!2", names: ["Scan_2026_p001.jpg", "Scan_2026_p003.jpg"], size: [1240, 1754], prefix: " Scan 2026 " },
  ])("exports pages as $format at $dpi DPI", async ({ format, dpi, range, names, size, prefix }) => {
    await s.openPanel("export_images");
    await tid("exp-range").fill(range);
    await expect.poll(() => tid("exp-matched").textContent()).toContain("2");
    if (format === "jpeg") {
      await tid("exp-jpeg").click();
      await tid("exp-quality").fill("60");
    }
    await tid(`exp-dpi-${dpi}`).click();
    if (prefix) await tid("exp-prefix").fill(prefix);
    const folder = out(`images-${format}`);
    const saves = await exportPageImages(folder);
    expect(saves.map((c) => c.args.fileName)).toEqual(names);
    expect(saves.every((c) => c.args.outputDir === folder)).toBe(true);
    for (const name of names) {
      const facts = imageFacts(path.join(folder, name));
      expect(facts).toEqual({ format, width: size[0], height: size[1] });
    }
    await tid("exp-done").waitFor();
  });

  it.each([
    { doc: "Q1..Q2.pdf", names: ["Q1.Q2_p001.png", "Q1.Q2_p002.png"] },
    { doc: "draft...final.pdf", names: ["draft.final_p001.png", "draft.final_p002.png"] },
  ])("exports the pages of $doc under names the back end accepts", async ({ doc, names }) => {
    writeFileSync(file(doc), makePdf([{ text: "Dotted one" }, { text: "Dotted two" }]));
    await s.openDocument(file(doc));
    await s.openPanel("export_images");
    const folder = out("dotted");
    const saves = await exportPageImages(folder);
    expect(saves.map((c) => c.args.fileName)).toEqual(names);
    expect(readdirSync(folder).sort()).toEqual(names);
    for (const name of names) expect(imageFacts(path.join(folder, name)).format).toBe("png");
    await tid("exp-done").waitFor();
    if (doc.startsWith("draft")) {
      for (const [theme, lang] of [
        ["light", "en"],
        ["dark", "en"],
        ["dark", "zh-CN"],
        ["light", "zh-CN"],
      ] as const) {
        while ((await s.page.locator("html").getAttribute("data-theme")) !== theme) await tid("theme-button").click();
        while ((await s.page.locator("html").getAttribute("lang")) !== lang) await tid("language-button").click();
        await s.page.waitForTimeout(300); // the theme's colour transitions
        await s.screenshot(shots, `export-dotted-name-${theme}-${lang}`);
      }
      while ((await s.page.locator("html").getAttribute("lang")) !== "en") await tid("language-button").click();
    }
  });

  it("cancelled dialogs call nothing and show nothing", async () => {
    const tools: Array<[string, DialogKind, string]> = [
      ["merge_split", "save", "extract-run"],
      ["merge_split", "open", "split-run"],
      ["organize", "save", "org-run"],
      ["watermark", "save", "wm-run"],
      ["redact", "save", "redact-run"],
      ["compress", "save", "compress-run"],
      ["stamp", "save", "hf-run"],
      ["inspector", "save", "meta-scrub"],
      ["export_images", "open", "exp-run"],
    ];
    for (const [panel, kind, button] of tools) {
      await s.openPanel(panel);
      const notice = s.notice();
      if ((await notice.count()) > 0) await notice.getByRole("button", { name: "close" }).click();
      const before = s.programCalls().length;
      const dialogs = s.calls.filter((c) => c.cmd.startsWith("plugin:dialog|")).length;
      s.answer(kind, null);
      await tid(button).click();
      await expect.poll(() => s.calls.filter((c) => c.cmd.startsWith("plugin:dialog|")).length).toBe(dialogs + 1);
      await s.page.waitForTimeout(150);
      expect(s.programCalls().length, panel).toBe(before);
      expect(await s.notice().count(), panel).toBe(0);
    }
  });

  it("the Trash asks first: Cancel keeps everything, OK moves the file and closes the document", async () => {
    writeFileSync(file("trash-me.pdf"), readFileSync(doc()));
    await s.openDocument(file("trash-me.pdf"));
    await s.openPanel("inspector");
    await run(() => tid("meta-trash").click(), [["message", false]]);
    await expect.poll(() => s.callsOf("plugin:dialog|message").length).toBeGreaterThan(0);
    const msg = s.lastCall("plugin:dialog|message")!.args;
    expect(msg.message).toBe("Safely move this PDF file to the OS Recycle Bin / Trash?");
    await s.page.waitForTimeout(150);
    expect(s.callsOf("trash_pdf_files")).toHaveLength(0);
    expect(existsSync(file("trash-me.pdf"))).toBe(true);

    await run(() => tid("meta-trash").click(), [["message", true]]);
    const notice = await waitNotice("success");
    expect(await notice.getByTestId("notice-text").textContent()).toBe("Done");
    expect(s.lastCall("trash_pdf_files")!.args).toEqual({ paths: [file("trash-me.pdf")] });
    expect(existsSync(file("trash-me.pdf"))).toBe(false);
    await expect.poll(() => s.page.getByTestId("header-file-name").count()).toBe(0);
    await s.openDocument(doc());
  });

  it("an encrypted document disables the tools that rewrite it", async () => {
    await s.openDocument(file("locked.pdf"));
    const disabled: Array<[string, string[]]> = [
      ["merge_split", ["extract-run", "split-run"]],
      ["organize", ["org-run"]],
      ["watermark", ["wm-run"]],
      ["redact", ["redact-run"]],
      ["compress", ["compress-run"]],
      ["stamp", ["hf-run"]],
      ["inspector", ["meta-scrub"]],
    ];
    for (const [panel, ids] of disabled) {
      await s.openPanel(panel);
      for (const id of ids) expect(await tid(id).isDisabled(), `${panel} ${id}`).toBe(true);
    }
    await s.openPanel("inspector");
    await tid("sec-unlock").waitFor();
    // the text export stays offered; the back end's refusal becomes an error notice
    await run(async () => {
      await tid("export-menu").click();
      await s.page.getByRole("menuitem").nth(2).click();
    }, [["save", out("locked.txt")]]);
    const notice = await waitNotice("error");
    expect(saveDialogName()).toBe("locked_text.txt");
    expect(await notice.textContent()).toContain("password-protected or encrypted");
    await s.openDocument(doc());
  });

  it("a rejection keeps the inputs and shows the back end's message", async () => {
    await s.openPanel("merge_split");
    await tid("extract-range").fill("+2"); // refused on the page only
    expect(await tid("extract-run").isDisabled()).toBe(true);
    expect(await tid("range-message").textContent()).toBe('Invalid page "+2" (1-3)');
    await tid("extract-range").fill("2");
    await run(() => tid("extract-run").click(), [["save", path.join(dir, "no\0such", "x.pdf")]]);
    await waitNotice("error");
    expect(await tid("extract-range").inputValue()).toBe("2");
  });

  it("a long page difference shows 200 lines until all are asked for", async () => {
    const lines = (w: string) => Array.from({ length: 250 }, (_, i) => `${w} ${i + 1}`);
    writeFileSync(file("long-a.pdf"), makePdf([{ lines: lines("alpha") }]));
    writeFileSync(file("long-b.pdf"), makePdf([{ lines: lines("beta") }]));
    await s.openDocument(file("long-a.pdf"));
    await s.openPanel("diff");
    s.answer("open", [file("long-b.pdf")]);
    await tid("diff-pick-b").click();
    await expect.poll(() => tid("diff-pick-b").textContent()).toContain("long-b.pdf");
    await tid("diff-run").click();
    await tid("diff-result").waitFor();
    const shown = () => tid("diff-lines").locator("div").count();
    await expect.poll(shown).toBe(200);
    expect(await tid("diff-show-all").textContent()).toBe("Show all 500 lines (+300 more)");
    await tid("diff-show-all").click();
    await expect.poll(shown).toBe(500);
    expect(await tid("diff-show-all").textContent()).toBe("Show first 200 lines only");
    await tid("diff-show-all").click();
    await expect.poll(shown).toBe(200);
  });

  it("the organiser and the comparison move the reader to a page", async () => {
    const pageField = tid("page-field");
    await s.openPanel("organize");
    await s.page.getByTestId("org-row").nth(2).getByRole("button", { name: "Page 3" }).click();
    await expect.poll(() => pageField.inputValue()).toBe("3");
    await s.openPanel("diff");
    s.answer("open", [file("b.pdf")]);
    await tid("diff-pick-b").click();
    await expect.poll(() => tid("diff-pick-b").textContent()).toContain("b.pdf");
    await tid("diff-run").click();
    await tid("diff-result").waitFor();
    await tid("diff-filter-all").click();
    const headers = s.page.getByTestId("diff-page").locator("button[aria-expanded]");
    await expect.poll(() => headers.count()).toBe(3);
    // page 2 is unchanged and collapsed: expanding it shows it in the reader
    await headers.nth(1).click();
    await expect.poll(() => pageField.inputValue()).toBe("2");
  });

  it("header and footer: Bates fields only with {bates}, the preview and the guard", async () => {
    await s.openPanel("stamp");
    expect(await tid("hf-bates").count()).toBe(0);
    expect(await tid("hf-run").textContent()).toBe("Apply Header / Footer & Save");
    expect(await tid("hf-preview-footer").textContent()).toContain("第 1 页 / 共 3 页");
    await tid("hf-start").fill("5");
    await tid("hf-preset-en").click();
    expect(await tid("hf-preview-footer").textContent()).toContain("Page 5 of 3");
    await tid("hf-headerLeft").fill("{bates}");
    await tid("hf-bates").waitFor();
    await tid("hf-bates-digits").fill("12");
    // the field keeps what was typed; the value used is kept within 3 to 10
    expect(await tid("hf-bates-digits").inputValue()).toBe("12");
    expect(await tid("hf-preview-header").textContent()).toContain("DOC-0000000001");
    await tid("hf-bates-digits").blur();
    expect(await tid("hf-bates-digits").inputValue()).toBe("10");
    await tid("hf-preset-skip").click();
    expect(await tid("hf-range").inputValue()).toBe("all, !1");
    await tid("hf-range").fill("4");
    expect(await tid("range-message").textContent()).toBe('Invalid page "4" (1-3)');
    expect(await tid("hf-run").isDisabled()).toBe(true);
    await tid("hf-range").fill("");
    for (const k of ["headerLeft", "footerCenter"]) await tid(`hf-${k}`).fill("   ");
    expect(await tid("hf-run").isDisabled()).toBe(true);
  });

  it("a new seal image while the previous preview loads shows only the new one", async () => {
    writeFileSync(file("wide.png"), makePng(200, 40));
    writeFileSync(file("tall.png"), makePng(40, 200));
    let first = true;
    s.handle("read_image_preview_bytes", async (route) => {
      if (first) {
        first = false;
        await new Promise((r) => setTimeout(r, 800));
      }
      await route.fallback();
    });
    try {
      await s.openPanel("stamp");
      await tid("stamp-tab-seal").click();
      s.answer("open", file("wide.png"));
      await tid("seal-pick").click();
      await expect.poll(() => s.callsOf("read_image_preview_bytes").length).toBeGreaterThan(0);
      s.answer("open", file("tall.png"));
      await tid("seal-pick").click();
      await tid("seal-preview").waitFor();
      await s.page.waitForTimeout(1200);
      const size = await tid("seal-preview").evaluate((img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight]);
      expect(size).toEqual([40, 200]);
    } finally {
      s.handle("read_image_preview_bytes", (route) => route.fallback());
    }
  });

  it("a cleared number field keeps exactly what is typed, while the value used follows its rule", async () => {
    const bates = async () => {
      await tid("hf-headerLeft").fill("{bates}");
      await tid("hf-bates").waitFor();
    };
    const cases: Array<{ panel: string; field: string; typed: string; setup?: () => Promise<void>; used: () => Promise<void> }> = [
      {
        panel: "merge_split",
        field: "split-chunk",
        typed: "20",
        used: async () => {
          const o = out("chunks");
          mkdirSync(o, { recursive: true });
          await run(() => tid("split-run").click(), [["open", o]]);
          await waitNotice("success");
          expect(s.lastCall("split_pdf_document")!.args).toMatchObject({ chunkSize: 20 });
        },
      },
      { panel: "stamp", field: "hf-start", typed: "20", used: async () => expect(await tid("hf-preview-footer").textContent()).toContain("第 20 页") },
      { panel: "stamp", field: "hf-bates-start", typed: "20", setup: bates, used: async () => expect(await tid("hf-preview-header").textContent()).toContain("DOC-0020") },
      { panel: "stamp", field: "hf-bates-digits", typed: "6", setup: bates, used: async () => expect(await tid("hf-preview-header").textContent()).toContain("DOC-000001") },
      // below the minimum: the text stays, the value used is the smallest allowed
      { panel: "merge_split", field: "split-chunk", typed: "0", used: async () => expect(await tid("split-chunk").inputValue()).toBe("0") },
    ];
    for (const c of cases) {
      await s.openPanel(c.panel);
      await c.setup?.();
      const field = tid(c.field);
      await field.fill("");
      await field.pressSequentially(c.typed);
      expect(await field.inputValue(), c.field).toBe(c.typed);
      await c.used();
    }
    // leaving the field shows the value that will be used
    await tid("split-chunk").blur();
    expect(await tid("split-chunk").inputValue()).toBe("1");
  });

  it("a long run shows a busy indicator in its own button only", async () => {
    const hold = (ms: number) => async (route: Route) => {
      await new Promise((r) => setTimeout(r, ms));
      await route.fallback();
    };
    s.handle("diff_pdf_documents", hold(1200));
    s.handle("split_pdf_document", hold(1200));
    try {
      await s.openPanel("diff");
      s.answer("open", [file("b.pdf")]);
      await tid("diff-pick-b").click();
      await expect.poll(() => tid("diff-pick-b").textContent()).toContain("b.pdf");
      await tid("diff-run").click();
      await expect.poll(() => tid("diff-run").getAttribute("aria-busy")).toBe("true");
      expect(await tid("diff-run").isDisabled()).toBe(true);
      expect(await tid("diff-run").getByTestId("busy-spinner").count()).toBe(1);
      await s.screenshot(shots, "diff-busy");
      await tid("diff-result").waitFor();
      expect(await tid("diff-run").getByTestId("busy-spinner").count()).toBe(0);

      // merge, extract and split share one flag: all wait, only split turns
      await s.openPanel("merge_split");
      const o = out("busy-chunks");
      mkdirSync(o, { recursive: true });
      await run(() => tid("split-run").click(), [["open", o]]);
      await expect.poll(() => tid("split-run").getAttribute("aria-busy")).toBe("true");
      expect(await tid("split-run").getByTestId("busy-spinner").count()).toBe(1);
      for (const other of ["extract-run", "merge-run"]) {
        expect(await tid(other).isDisabled(), other).toBe(true);
        expect(await tid(other).getByTestId("busy-spinner").count(), other).toBe(0);
      }
      await waitNotice("success");
      expect(await s.page.getByTestId("busy-spinner").count()).toBe(0);
    } finally {
      s.handle("diff_pdf_documents", (route) => route.fallback());
      s.handle("split_pdf_document", (route) => route.fallback());
    }
  });

  it("screenshots of every panel in the light and dark themes, and in Chinese", async () => {
    const panels = ["inspector", "organize", "merge_split", "stamp", "watermark", "redact", "compress", "images", "export_images", "diff"];
    const notice = s.notice();
    if ((await notice.count()) > 0) await notice.getByRole("button", { name: "close" }).click();
    for (const [theme, lang] of [
      ["light", "en"],
      ["dark", "en"],
      ["light", "zh-CN"],
    ] as const) {
      while ((await s.page.locator("html").getAttribute("data-theme")) !== theme) await tid("theme-button").click();
      while ((await s.page.locator("html").getAttribute("lang")) !== lang) await tid("language-button").click();
      const tag = `${theme}-${lang}`;
      for (const p of panels) {
        await s.openPanel(p);
        await s.screenshot(shots, `${tag}-${p}`);
      }
      await tid("settings-button").click();
      await tid("settings-dialog").waitFor();
      await s.screenshot(shots, `${tag}-settings`);
      await tid("settings-done").click();
    }
  });
});
