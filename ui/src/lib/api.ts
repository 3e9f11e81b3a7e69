// One wrapper per back-end command, plus the dialog and opener wrappers.
// In browser preview mode the writing wrappers refuse at once and the
// dialogs answer "nothing chosen".
import { hasDesktopBridge, invoke, invokeBytes } from "../host/bindings";
import {
  DEFAULT_SETTINGS,
  type AppSettings,
  type CompressReport,
  type OperationResult,
  type PdfDocumentInfo,
  type PdfTextResult,
  type RedactionReport,
} from "./types";

export const DESKTOP_ONLY_MESSAGE = "This file operation requires the Lumadoc desktop application.";
export const SETTINGS_STORAGE_KEY = "lumadoc.settings.v1";

export function isDesktopMode(): boolean {
  return hasDesktopBridge();
}

function desktopOnly<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktopMode()) return Promise.reject(new Error(DESKTOP_ONLY_MESSAGE));
  return invoke<T>(cmd, args);
}

function desktopOnlyBytes(cmd: string, args: Record<string, unknown>): Promise<Uint8Array> {
  if (!isDesktopMode()) return Promise.reject(new Error(DESKTOP_ONLY_MESSAGE));
  return invokeBytes(cmd, args);
}

export function readStoredSettings(): AppSettings {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    if (text === null) return { ...DEFAULT_SETTINGS };
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...DEFAULT_SETTINGS };
    return { ...DEFAULT_SETTINGS, ...(parsed as Partial<AppSettings>) };
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

function writeStoredSettings(settings: AppSettings): void {
  try {
    window.localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // storage full or disabled: the page keeps what it shows
  }
}

export async function getSettings(): Promise<AppSettings> {
  if (!isDesktopMode()) return readStoredSettings();
  return invoke<AppSettings>("get_settings");
}

export async function saveSettings(settings: AppSettings): Promise<AppSettings> {
  if (!isDesktopMode()) {
    writeStoredSettings(settings);
    return settings;
  }
  return invoke<AppSettings>("save_settings", { settings });
}

export async function takeLaunchPaths(): Promise<string[]> {
  if (!isDesktopMode()) return [];
  return invoke<string[]>("take_launch_paths");
}

export function getDistributionChannel(): Promise<string> {
  return desktopOnly("get_distribution_channel", {});
}

export const inspectPdfDocument = (path: string) => desktopOnly<PdfDocumentInfo>("inspect_pdf_document", { path });
export const readPdfBytes = (path: string) => desktopOnlyBytes("read_pdf_bytes", { path });
export const extractPdfText = (path: string) => desktopOnly<PdfTextResult>("extract_pdf_text", { path });
export const exportPdfText = (path: string, outputPath: string, format: "markdown" | "txt") =>
  desktopOnly<OperationResult>("export_pdf_text", { path, outputPath, format });
export const trashPdfFiles = (paths: string[]) => desktopOnly<unknown>("trash_pdf_files", { paths });
export const mergePdfFiles = (inputPaths: string[], outputPath: string) =>
  desktopOnly<OperationResult>("merge_pdf_files", { inputPaths, outputPath });
export const extractPdfPages = (inputPath: string, pageRange: string, outputPath: string) =>
  desktopOnly<OperationResult>("extract_pdf_pages", { inputPath, pageRange, outputPath });
export const splitPdfDocument = (inputPath: string, chunkSize: number, outputDir: string) =>
  desktopOnly<OperationResult>("split_pdf_document", { inputPath, chunkSize, outputDir });
export const organizePdfPages = (inputPath: string, plan: unknown[], outputPath: string) =>
  desktopOnly<OperationResult>("organize_pdf_pages", { inputPath, plan, outputPath });
export const scrubPdfMetadata = (inputPath: string, outputPath: string) =>
  desktopOnly<OperationResult>("scrub_pdf_metadata", { inputPath, outputPath });
export const watermarkPdf = (inputPath: string, options: object, outputPath: string) =>
  desktopOnly<OperationResult>("watermark_pdf", { inputPath, options, outputPath });
export const redactPdfPii = (inputPath: string, options: object, outputPath: string) =>
  desktopOnly<RedactionReport>("redact_pdf_pii", { inputPath, options, outputPath });
export const compressPdfDocument = (inputPath: string, outputPath: string) =>
  desktopOnly<CompressReport>("compress_pdf_document", { inputPath, outputPath });
export const convertImagesToPdf = (imagePaths: string[], mode: string, outputPath: string) =>
  desktopOnly<OperationResult>("convert_images_to_pdf", { imagePaths, mode, outputPath });
export const editPdfMetadata = (inputPath: string, metadata: object, outputPath: string) =>
  desktopOnly<OperationResult>("edit_pdf_metadata", { inputPath, metadata, outputPath });
export const encryptPdfDocument = (inputPath: string, options: object, outputPath: string) =>
  desktopOnly<OperationResult>("encrypt_pdf_document", { inputPath, options, outputPath });
export const decryptPdfDocument = (inputPath: string, password: string, outputPath: string) =>
  desktopOnly<OperationResult>("decrypt_pdf_document", { inputPath, password, outputPath });
export const diffPdfDocuments = <T = unknown>(pathA: string, pathB: string) =>
  desktopOnly<T>("diff_pdf_documents", { pathA, pathB });
export const stampHeaderFooterPdf = (inputPath: string, options: object, outputPath: string) =>
  desktopOnly<OperationResult>("stamp_header_footer_pdf", { inputPath, options, outputPath });
export const stampImageOnPdf = (inputPath: string, imagePath: string, options: object, outputPath: string) =>
  desktopOnly<OperationResult>("stamp_image_on_pdf", { inputPath, imagePath, options, outputPath });
export const readImagePreviewBytes = (path: string) => desktopOnlyBytes("read_image_preview_bytes", { path });
export const exportTextFile = (outputPath: string, content: string) =>
  desktopOnly<OperationResult>("export_text_file", { outputPath, content });
export const saveRenderedPageImage = (outputDir: string, fileName: string, bytes: Uint8Array | number[]) =>
  desktopOnly<string>("save_rendered_page_image", { outputDir, fileName, bytes: Array.from(bytes) });

// ---- dialogs and opener --------------------------------------------------

const PDF_FILTER = { name: "PDF Document", extensions: ["pdf"] };
const IMAGE_FILTER = { name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "bmp"] };

function asList(answer: unknown): string[] {
  if (typeof answer === "string") return answer ? [answer] : [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
  return [];
}

function asOne(answer: unknown): string | null {
  return asList(answer)[0] ?? null;
}

export async function pickPdfFiles(multiple = true): Promise<string[]> {
  if (!isDesktopMode()) return [];
  return asList(await invoke("plugin:dialog|open", { multiple, directory: false, filters: [PDF_FILTER] }));
}

export async function pickImageFiles(): Promise<string[]> {
  if (!isDesktopMode()) return [];
  return asList(await invoke("plugin:dialog|open", { multiple: true, directory: false, filters: [IMAGE_FILTER] }));
}

export async function pickImageFile(): Promise<string | null> {
  if (!isDesktopMode()) return null;
  return asOne(await invoke("plugin:dialog|open", { multiple: false, directory: false, filters: [IMAGE_FILTER] }));
}

export async function pickFolder(): Promise<string | null> {
  if (!isDesktopMode()) return null;
  return asOne(await invoke("plugin:dialog|open", { multiple: false, directory: true }));
}

export async function pickSavePath(proposedName: string, ext: string): Promise<string | null> {
  if (!isDesktopMode()) return null;
  const name = ext === "pdf" ? "PDF Document" : ext === "md" ? "Markdown" : "Plain Text";
  return asOne(
    await invoke("plugin:dialog|save", { defaultPath: proposedName, filters: [{ name, extensions: [ext] }] }),
  );
}

/** Asks OK/Cancel with the shell's message dialog; false in browser preview mode. */
export async function confirmDialog(message: string, okLabel?: string, cancelLabel?: string): Promise<boolean> {
  if (!isDesktopMode()) return false;
  const answer = await invoke<unknown>("plugin:dialog|message", {
    message,
    title: "Lumadoc",
    kind: "warning",
    ...(okLabel ? { okLabel } : {}),
    ...(cancelLabel ? { cancelLabel } : {}),
  });
  return answer === true;
}

export async function revealInFileManager(path: string): Promise<void> {
  if (!isDesktopMode() || path === "" || path.startsWith("browser://")) return;
  try {
    await invoke("plugin:opener|reveal_item_in_dir", { path });
  } catch {
    // the notice already told the user where the file is
  }
}
