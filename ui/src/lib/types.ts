// Records exchanged with the back end (field names as they travel in JSON).

export type AppTheme = "light" | "eyecare" | "dark";
export type AppLanguage = "zh-cn" | "en";

export interface AppSettings {
  theme: AppTheme | string;
  language: AppLanguage | string;
  defaultZoom: number;
  showThumbnails: boolean;
  revealAfterExport: boolean;
  autoCheckUpdates: boolean;
  recentFiles: string[];
}

export const DEFAULT_SETTINGS: AppSettings = {
  theme: "light",
  language: "zh-cn",
  defaultZoom: 1,
  showThumbnails: true,
  revealAfterExport: true,
  autoCheckUpdates: true,
  recentFiles: [],
};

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

export interface PdfPageText {
  pageNumber: number;
  text: string;
}

export interface PdfTextResult {
  pageCount: number;
  pages: PdfPageText[];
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
  savingsPercent: number | null;
  prunedObjects: number;
}

export interface RedactionCategoryCount {
  category: string;
  hits: number;
}

export interface RedactionReport {
  outputPath: string;
  totalHits: number;
  pagesAffected: number;
  categories: RedactionCategoryCount[];
  fileSize: number;
}

/** The wire form of a back-end failure. */
export interface SerializedError {
  code: string;
  message: string;
}

/** One entry of the flattened outline shown in the page rail. */
export interface OutlineEntry {
  title: string;
  pageNumber: number | null;
  level: number;
}

export type AnnotationKind = "note" | "highlight";

export interface Annotation {
  id: string;
  pageNumber: number;
  kind: AnnotationKind;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  color: string;
}

export const PANEL_IDS = [
  "inspector",
  "organize",
  "merge_split",
  "stamp",
  "watermark",
  "redact",
  "compress",
  "images",
  "export_images",
  "diff",
] as const;

export type PanelId = (typeof PANEL_IDS)[number];
