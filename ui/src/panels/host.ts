// What the panels take from the rest of the page: records, back-end calls,
// dialogs and shared helpers, gathered in one place so the panels have one
// seam to the wrappers and the shell's bindings.
import * as wrappers from "../lib/api";
import { invoke, listen } from "../host/bindings";
import type { PdfDiffReport } from "./diffView";
import type {
  EncryptPdfOptions,
  HeaderFooterOptions,
  ImageStampOptions,
  ImageToPdfMode,
  PagePlanItem,
  RedactionOptions,
  WatermarkOptions,
} from "./requests";
import type { CompressReport, OperationResult } from "../lib/types";

export type {
  CompressReport,
  OperationResult,
  PdfDocumentInfo,
  PdfMetadata,
  PdfPageInfo,
  RedactionReport,
} from "../lib/types";
export { baseName, formatBytes, formatPageSizeMm, shortenHash, suffixedFileName } from "../lib/format";
export { isDesktopMode, pickFolder, pickImageFile, pickImageFiles, pickPdfFiles, pickSavePath } from "../lib/api";

/** The wrappers the panels call, with the option records typed. */
export const api = {
  mergePdfFiles: wrappers.mergePdfFiles,
  extractPdfPages: wrappers.extractPdfPages,
  splitPdfDocument: wrappers.splitPdfDocument,
  organizePdfPages: (inputPath: string, plan: PagePlanItem[], outputPath: string) => wrappers.organizePdfPages(inputPath, plan, outputPath),
  watermarkPdf: (inputPath: string, options: WatermarkOptions, outputPath: string) => wrappers.watermarkPdf(inputPath, options, outputPath),
  redactPdfPii: (inputPath: string, options: RedactionOptions, outputPath: string) => wrappers.redactPdfPii(inputPath, options, outputPath),
  compressPdfDocument: (inputPath: string, outputPath: string): Promise<CompressReport> => wrappers.compressPdfDocument(inputPath, outputPath),
  convertImagesToPdf: (imagePaths: string[], mode: ImageToPdfMode, outputPath: string) => wrappers.convertImagesToPdf(imagePaths, mode, outputPath),
  stampHeaderFooterPdf: (inputPath: string, options: HeaderFooterOptions, outputPath: string) =>
    wrappers.stampHeaderFooterPdf(inputPath, options, outputPath),
  stampImageOnPdf: (inputPath: string, imagePath: string, options: ImageStampOptions, outputPath: string) =>
    wrappers.stampImageOnPdf(inputPath, imagePath, options, outputPath),
  readImagePreviewBytes: wrappers.readImagePreviewBytes,
  editPdfMetadata: (
    inputPath: string,
    metadata: { title: string; author: string; subject: string; keywords: string; creator: string },
    outputPath: string,
  ) => wrappers.editPdfMetadata(inputPath, metadata, outputPath),
  encryptPdfDocument: (inputPath: string, options: EncryptPdfOptions, outputPath: string) =>
    wrappers.encryptPdfDocument(inputPath, options, outputPath),
  decryptPdfDocument: wrappers.decryptPdfDocument,
  scrubPdfMetadata: wrappers.scrubPdfMetadata,
  trashPdfFiles: wrappers.trashPdfFiles,
  diffPdfDocuments: (pathA: string, pathB: string) => wrappers.diffPdfDocuments<PdfDiffReport>(pathA, pathB),
  exportTextFile: (outputPath: string, content: string): Promise<OperationResult> => wrappers.exportTextFile(outputPath, content),
  saveRenderedPageImage: (outputDir: string, fileName: string, bytes: Uint8Array) => wrappers.saveRenderedPageImage(outputDir, fileName, bytes),
  getDistributionChannel: wrappers.getDistributionChannel,
};

/** The shell's OK/Cancel message dialog; true only for OK. Browser preview mode never confirms. */
export const confirmDialog = (message: string): Promise<boolean> => wrappers.confirmDialog(message, "OK", "Cancel");

// ---- the shell's updater and process service -----------------------------

export interface FoundUpdate {
  rid: number;
  version: string;
  body?: string | null;
}

export const updater = {
  async check(timeoutMs: number): Promise<FoundUpdate | null> {
    const v = await invoke<FoundUpdate | null>("plugin:updater|check", { timeout: timeoutMs });
    return v && typeof v === "object" && typeof v.version === "string" ? v : null;
  },
  async downloadAndInstall(update: FoundUpdate, onMessage: (message: unknown) => void): Promise<void> {
    const unlisten = await listen<unknown>("lumadoc://updater-progress", onMessage);
    try {
      await invoke("plugin:updater|download_and_install", { rid: update.rid });
    } finally {
      unlisten();
    }
  },
  async close(update: FoundUpdate): Promise<void> {
    await invoke("plugin:resources|close", { rid: update.rid });
  },
  async restart(): Promise<void> {
    await invoke("plugin:process|restart", {});
  },
};
