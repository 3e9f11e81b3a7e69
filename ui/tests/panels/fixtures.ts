// Tiny PDFs written by hand for the panel tests, and a client for the
// headless IPC harness of the back end.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export interface FixturePage {
  width?: number;
  height?: number;
  text?: string;
  /** Many short lines, top to bottom, in place of text. */
  lines?: string[];
}

const A4 = { width: 595.28, height: 841.89 };

function pdfString(text: string): string {
  return "(" + text.replace(/[\\()]/g, (c) => "\\" + c) + ")";
}

/** A PDF with one Helvetica text line per page; sizes default to A4. */
export function makePdf(pages: FixturePage[], info: Record<string, string> = {}): Buffer {
  const objects: string[] = [];
  const kids: string[] = [];
  // 1 catalog, 2 pages, 3 font, 4 info, then two objects per page
  const pageObjs: string[] = [];
  pages.forEach((p, i) => {
    const pageNum = 5 + i * 2;
    const contentNum = pageNum + 1;
    kids.push(`${pageNum} 0 R`);
    const w = p.width ?? A4.width;
    const h = p.height ?? A4.height;
    const stream = p.lines
      ? `BT /F1 3 Tf 3.2 TL 20 ${(h - 20).toFixed(2)} Td ${p.lines.map((l) => `${pdfString(l)} '`).join(" ")} ET`
      : p.text
        ? `BT /F1 18 Tf 72 ${(h - 100).toFixed(2)} Td ${pdfString(p.text)} Tj ET`
        : "";
    pageObjs.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentNum} 0 R >>`,
      `<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`,
    );
  });
  objects.push("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push(`<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages.length} >>`);
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const infoEntries = Object.entries(info)
    .map(([k, v]) => `/${k} ${pdfString(v)}`)
    .join(" ");
  objects.push(`<< ${infoEntries} >>`);
  objects.push(...pageObjs);

  let out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info 4 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

/** Pages labelled "Page 1" ... "Page n". */
export function numberedPdf(n: number, sizes?: (i: number) => { width: number; height: number }): Buffer {
  return makePdf(Array.from({ length: n }, (_, i) => ({ ...(sizes ? sizes(i + 1) : A4), text: `Page ${i + 1}` })));
}

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

/** The harness binary: LUMADOC_IPC_HARNESS, else the usual build folders of the repository. */
export function findHarness(): string | null {
  const env = process.env.LUMADOC_IPC_HARNESS;
  if (env) return existsSync(env) ? env : null;
  for (const rel of ["build/lumadoc-ipc-harness", "build/tests/lumadoc-ipc-harness", "build/tests/backend/lumadoc-ipc-harness"]) {
    const p = path.join(repoRoot, rel);
    if (existsSync(p)) return p;
  }
  return null;
}

export interface HarnessReply {
  id: number;
  kind: "json" | "raw" | "reject";
  value?: unknown;
  base64?: string;
}

/** One running harness process; requests may overlap, replies are matched by id. */
export class HarnessClient {
  private child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private waiting = new Map<number, (r: HarnessReply) => void>();

  constructor(binary: string, dataDir: string) {
    this.child = spawn(binary, ["--data-dir", dataDir], { stdio: ["pipe", "pipe", "pipe"] });
    const lines = createInterface({ input: this.child.stdout });
    lines.on("line", (line) => {
      const reply = JSON.parse(line) as HarnessReply;
      const done = this.waiting.get(reply.id);
      this.waiting.delete(reply.id);
      done?.(reply);
    });
  }

  call(cmd: string, args: Record<string, unknown>): Promise<HarnessReply> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      this.child.on("close", () => resolve());
      this.child.stdin.end();
    });
  }
}
