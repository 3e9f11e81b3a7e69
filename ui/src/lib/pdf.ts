// The page's PDF renderer (PDF.js): set-up, opening, outline and the facts
// computed in the page for browser preview mode.
import * as pdfjs from "pdfjs-dist";
import type { PDFDocumentProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import type { OutlineEntry, PdfDocumentInfo, PdfMetadata, PdfPageInfo, PdfTextResult } from "./types";

export type { PDFDocumentProxy };

pdfjs.GlobalWorkerOptions.workerSrc = new URL(workerUrl, import.meta.url).href;

let worker: pdfjs.PDFWorker | null = null;

/**
 * The renderer's one worker, shared by every document (destroying a document frees its data
 * in the worker, not the worker). Started on first use, or early by prewarmRenderer.
 */
function rendererWorker(): pdfjs.PDFWorker {
  if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
  return worker;
}

/** Starts the worker now, so that loading its script overlaps the wait for a document's bytes. */
export function prewarmRenderer(): void {
  rendererWorker();
}

/** Opens a document from its bytes. With owned = false the renderer gets a copy. */
export async function loadPdfDocument(bytes: Uint8Array, owned = true): Promise<PDFDocumentProxy> {
  const task = pdfjs.getDocument({
    worker: rendererWorker(),
    data: owned ? bytes : bytes.slice(),
    cMapUrl: "./pdfjs-cmaps/",
    cMapPacked: true,
    useSystemFonts: true,
    isEvalSupported: false,
  });
  // The worker is shared by every document: a refused one must give back the bytes it holds there.
  return task.promise.catch((e: unknown) => {
    void task.destroy();
    throw e;
  });
}

/** The renderer refused the document for want of its password (none given or a wrong one). */
export function isPasswordError(e: unknown): boolean {
  return typeof e === "object" && e !== null && (e as { name?: unknown }).name === "PasswordException";
}

type OutlineNode = Awaited<ReturnType<PDFDocumentProxy["getOutline"]>>[number];

const MAX_OUTLINE_LEVEL = 4;

async function resolveDestPage(doc: PDFDocumentProxy, dest: unknown): Promise<number | null> {
  try {
    const explicit = typeof dest === "string" ? await doc.getDestination(dest) : dest;
    if (!Array.isArray(explicit)) return null;
    const ref: unknown = explicit[0];
    if (typeof ref !== "object" || ref === null) return null;
    const index = await doc.getPageIndex(ref as Parameters<PDFDocumentProxy["getPageIndex"]>[0]);
    return index + 1;
  } catch {
    return null;
  }
}

/** The document outline as a flat list, depth first, levels 0 to 4. */
export async function flattenOutline(doc: PDFDocumentProxy): Promise<OutlineEntry[]> {
  const items = await doc.getOutline();
  if (!items || items.length === 0) return [];
  const flat: { node: OutlineNode; level: number }[] = [];
  const walk = (nodes: OutlineNode[], level: number) => {
    for (const node of nodes) {
      flat.push({ node, level });
      if (node.items && node.items.length > 0 && level < MAX_OUTLINE_LEVEL) walk(node.items, level + 1);
    }
  };
  walk(items, 0);
  const entries: OutlineEntry[] = [];
  for (const { node, level } of flat) {
    const title = (node.title ?? "").trim() || "(Untitled)";
    entries.push({ title, pageNumber: await resolveDestPage(doc, node.dest), level });
  }
  return entries;
}

function infoText(info: Record<string, unknown>, key: string): string | null {
  const v = info[key];
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

const round = (v: number, digits: number) => {
  const f = 10 ** digits;
  return Math.round(v * f) / f;
};

/** Facts and text of a document opened in the page (browser preview mode). */
export async function computeBrowserDocumentFacts(
  fileName: string,
  bytes: Uint8Array,
  doc: PDFDocumentProxy,
): Promise<{ info: PdfDocumentInfo; text: PdfTextResult }> {
  const sha256 = await sha256Hex(bytes);
  const meta = await doc.getMetadata().catch(() => null);
  const info = (meta?.info ?? {}) as Record<string, unknown>;
  const pages: PdfPageInfo[] = [];
  const texts: { pageNumber: number; text: string }[] = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    try {
      const rotation = page.rotate || 0;
      const vp = page.getViewport({ scale: 1, rotation });
      pages.push({
        pageNumber: n,
        widthPt: round(vp.width, 2),
        heightPt: round(vp.height, 2),
        widthMm: round((vp.width * 25.4) / 72, 1),
        heightMm: round((vp.height * 25.4) / 72, 1),
        rotation,
      });
      let text = "";
      try {
        const content = await page.getTextContent();
        text = content.items
          .map((item) => ("str" in item ? item.str : ""))
          .join(" ")
          .trim();
      } catch {
        text = "";
      }
      texts.push({ pageNumber: n, text });
    } finally {
      page.cleanup();
    }
  }
  const metadata: PdfMetadata = {
    title: infoText(info, "Title"),
    author: infoText(info, "Author"),
    subject: infoText(info, "Subject"),
    creator: infoText(info, "Creator"),
    producer: infoText(info, "Producer"),
    keywords: infoText(info, "Keywords"),
    creationDate: infoText(info, "CreationDate"),
    modDate: infoText(info, "ModDate"),
  };
  const version = info["PDFFormatVersion"];
  return {
    info: {
      path: `browser://${fileName}`,
      fileName,
      fileSize: bytes.byteLength,
      sha256,
      pdfVersion: typeof version === "string" && version !== "" ? version : "1.5",
      encrypted: false,
      pageCount: doc.numPages,
      hasXmpMetadata: meta?.metadata != null,
      metadata,
      pages,
    },
    text: { pageCount: doc.numPages, pages: texts },
  };
}
