// What the panels take from the rest of the page: records, back-end calls,
// dialogs and shared helpers. Everything goes through here so the panels
// have one seam to the wrappers, the bindings and the test fakes.

export interface PdfMetadata {
  title: string | null;
  author: string | null;
  subject: string | null;
  creator: string | null;
  producer: string | null;
  keywords: string | null;
  creationDate: string | null;
  modDate: string | null;
}

export interface PdfPageInfo {
  pageNumber: number;
  widthPt: number;
  heightPt: number;
  widthMm: number;
  heightMm: number;
  rotation: number;
}

export interface PdfDocumentInfo {
  path: string;
  fileName: string;
  fileSize: number;
  sha256: string;
  pdfVersion: string;
  encrypted: boolean;
  pageCount: number;
  hasXmpMetadata: boolean;
  metadata: PdfMetadata;
  pages: PdfPageInfo[];
}

export interface OperationResult {
  outputPath: string;
  outputPaths: string[];
  pageCount: number;
  fileSize: number;
  summary: string;
}

export interface CompressReport {
  outputPath: string;
  beforeBytes: number;
  afterBytes: number;
  savedBytes: number;
  savingsPercent: number;
  prunedObjects: number;
}

export interface RedactionReport {
  outputPath: string;
  totalHits: number;
  pagesAffected: number;
  categories: Array<{ category: string; hits: number }>;
  fileSize: number;
}

import type {
  EncryptPdfOptions,
  HeaderFooterOptions,
  ImageStampOptions,
  ImageToPdfMode,
  PagePlanItem,
  RedactionOptions,
  WatermarkOptions,
} from "./requests";
import type { PdfDiffReport } from "./diffView";

// ---- back-end calls ------------------------------------------------------

interface Bridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

function bridge(): Bridge | null {
  return (globalThis as { __LUMADOC_BRIDGE__?: Bridge }).__LUMADOC_BRIDGE__ ?? null;
}

export const DESKTOP_ONLY = "This file operation requires the Lumadoc desktop application.";

export function isDesktopMode(): boolean {
  return bridge() !== null;
}

async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(DESKTOP_ONLY);
  return (await b.invoke(cmd, args)) as T;
}

async function callBytes(cmd: string, args: Record<string, unknown>): Promise<Uint8Array> {
  const v = await call<unknown>(cmd, args);
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  throw new Error("Unexpected reply for raw bytes");
}

export const api = {
  mergePdfFiles: (inputPaths: string[], outputPath: string) =>
    call<OperationResult>("merge_pdf_files", { inputPaths, outputPath }),
  extractPdfPages: (inputPath: string, pageRange: string, outputPath: string) =>
    call<OperationResult>("extract_pdf_pages", { inputPath, pageRange, outputPath }),
  splitPdfDocument: (inputPath: string, chunkSize: number, outputDir: string) =>
    call<OperationResult>("split_pdf_document", { inputPath, chunkSize, outputDir }),
  organizePdfPages: (inputPath: string, plan: PagePlanItem[], outputPath: string) =>
    call<OperationResult>("organize_pdf_pages", { inputPath, plan, outputPath }),
  watermarkPdf: (inputPath: string, options: WatermarkOptions, outputPath: string) =>
    call<OperationResult>("watermark_pdf", { inputPath, options, outputPath }),
  redactPdfPii: (inputPath: string, options: RedactionOptions, outputPath: string) =>
    call<RedactionReport>("redact_pdf_pii", { inputPath, options, outputPath }),
  compressPdfDocument: (inputPath: string, outputPath: string) =>
    call<CompressReport>("compress_pdf_document", { inputPath, outputPath }),
  convertImagesToPdf: (imagePaths: string[], mode: ImageToPdfMode, outputPath: string) =>
    call<OperationResult>("convert_images_to_pdf", { imagePaths, mode, outputPath }),
  exportPdfText: (path: string, outputPath: string, format: "markdown" | "txt") =>
    call<OperationResult>("export_pdf_text", { path, outputPath, format }),
  stampHeaderFooterPdf: (inputPath: string, options: HeaderFooterOptions, outputPath: string) =>
    call<OperationResult>("stamp_header_footer_pdf", { inputPath, options, outputPath }),
  stampImageOnPdf: (inputPath: string, imagePath: string, options: ImageStampOptions, outputPath: string) =>
    call<OperationResult>("stamp_image_on_pdf", { inputPath, imagePath, options, outputPath }),
  readImagePreviewBytes: (path: string) => callBytes("read_image_preview_bytes", { path }),
  editPdfMetadata: (
    inputPath: string,
    metadata: { title: string; author: string; subject: string; keywords: string; creator: string },
    outputPath: string,
  ) => call<OperationResult>("edit_pdf_metadata", { inputPath, metadata, outputPath }),
  encryptPdfDocument: (inputPath: string, options: EncryptPdfOptions, outputPath: string) =>
    call<OperationResult>("encrypt_pdf_document", { inputPath, options, outputPath }),
  decryptPdfDocument: (inputPath: string, password: string, outputPath: string) =>
    call<OperationResult>("decrypt_pdf_document", { inputPath, password, outputPath }),
  scrubPdfMetadata: (inputPath: string, outputPath: string) =>
    call<OperationResult>("scrub_pdf_metadata", { inputPath, outputPath }),
  trashPdfFiles: (paths: string[]) => call<unknown>("trash_pdf_files", { paths }),
  diffPdfDocuments: (pathA: string, pathB: string) => call<PdfDiffReport>("diff_pdf_documents", { pathA, pathB }),
  exportTextFile: (outputPath: string, content: string) =>
    call<OperationResult>("export_text_file", { outputPath, content }),
  saveRenderedPageImage: (outputDir: string, fileName: string, bytes: Uint8Array) =>
    call<string>("save_rendered_page_image", { outputDir, fileName, bytes: Array.from(bytes) }),
  getDistributionChannel: () => call<string>("get_distribution_channel"),
};

// ---- dialogs ---------------------------------------------------------------

const PDF_FILTER = { name: "PDF Document", extensions: ["pdf"] };
const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "bmp"] };

function asList(v: unknown): string[] {
  if (typeof v === "string") return [v];
  if (Array.isArray(v)) return v.filter((p): p is string => typeof p === "string");
  return [];
}

async function openDialog(args: Record<string, unknown>): Promise<unknown> {
  const b = bridge();
  if (!b) return null;
  return b.invoke("plugin:dialog|open", args);
}

export async function pickPdfFiles(multiple: boolean): Promise<string[]> {
  return asList(await openDialog({ multiple, directory: false, filters: [PDF_FILTER] }));
}

export async function pickImageFiles(): Promise<string[]> {
  return asList(await openDialog({ multiple: true, directory: false, filters: [IMAGE_FILTER] }));
}

export async function pickImageFile(): Promise<string | null> {
  return asList(await openDialog({ multiple: false, directory: false, filters: [IMAGE_FILTER] }))[0] ?? null;
}

export async function pickFolder(): Promise<string | null> {
  return asList(await openDialog({ multiple: false, directory: true }))[0] ?? null;
}

export async function pickSavePath(proposedName: string, ext: string): Promise<string | null> {
  const b = bridge();
  if (!b) return null;
  const name = ext === "pdf" ? "PDF Document" : ext === "md" ? "Markdown" : "Plain Text";
  const v = await b.invoke("plugin:dialog|save", { defaultPath: proposedName, filters: [{ name, extensions: [ext] }] });
  return typeof v === "string" && v !== "" ? v : null;
}

/** The shell's OK/Cancel message dialog; true only for OK. */
export async function confirmDialog(message: string): Promise<boolean> {
  const b = bridge();
  if (!b) return false;
  const v = await b.invoke("plugin:dialog|message", {
    message,
    title: "Lumadoc",
    kind: "warning",
    okLabel: "OK",
    cancelLabel: "Cancel",
  });
  return v === true;
}

// ---- updater and process -----------------------------------------------------

export interface FoundUpdate {
  version: string;
  body?: string | null;
  rid?: number;
  [k: string]: unknown;
}

export const updater = {
  async check(timeoutMs: number): Promise<FoundUpdate | null> {
    const v = await call<FoundUpdate | null>("plugin:updater|check", { timeout: timeoutMs });
    return v && typeof v === "object" && typeof v.version === "string" ? v : null;
  },
  async downloadAndInstall(update: FoundUpdate, onEvent: (ev: unknown) => void): Promise<void> {
    const b = bridge();
    if (!b) throw new Error(DESKTOP_ONLY);
    const unlisten = await b.listen("lumadoc://updater-progress", onEvent);
    try {
      await b.invoke("plugin:updater|download_and_install", { rid: update.rid });
    } finally {
      unlisten();
    }
  },
  async close(update: FoundUpdate): Promise<void> {
    if (update.rid === undefined) return;
    await call("plugin:resources|close", { rid: update.rid });
  },
  async restart(): Promise<void> {
    await call("plugin:process|restart");
  },
};

// ---- shared functions ------------------------------------------------------------

export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

export function suffixedFileName(fileName: string, suffix: string, ext = "pdf"): string {
  const name = baseName(fileName);
  const dot = name.lastIndexOf(".");
  let stem = dot > 0 ? name.slice(0, dot) : name;
  if (name === "") stem = "document";
  return `${stem}_${suffix}.${ext}`;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return "0 B";
  if (n < 1024) return `${Math.round(n)} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = v < 10 ? 2 : v < 100 ? 1 : 0;
  return `${v.toFixed(digits)} ${units[u]}`;
}

export function formatPageSizeMm(width: number, height: number): string {
  return `${width.toFixed(1)} × ${height.toFixed(1)} mm`;
}

export function shortenHash(text: string, head = 12, tail = 8): string {
  if (text.length <= head + tail + 3) return text;
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`;
}

// ---- texts -----------------------------------------------------------------

import { panelTextsEn, panelTextsZh, type PanelTextKey } from "./texts";

export type TextValues = Record<string, string | number>;

export function translatePanel(lang: string, key: PanelTextKey, values?: TextValues): string {
  let text: string = (lang === "en" ? panelTextsEn : panelTextsZh)[key] ?? panelTextsZh[key];
  if (values) {
    for (const [name, v] of Object.entries(values)) text = text.split(`{${name}}`).join(String(v));
  }
  return text;
}
