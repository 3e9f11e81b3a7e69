// What App hands to each tool panel and to the settings dialog. The panel
// components live in this folder and are registered in ./index.ts.
import type { ComponentType } from "react";
import type { PDFDocumentProxy } from "../lib/pdf";
import type {
  AppSettings,
  CompressReport,
  OperationResult,
  PanelId,
  PdfDocumentInfo,
  RedactionReport,
} from "../lib/types";

export type { PanelId };

export interface PanelCommonProps {
  /** The UI language ("zh-cn" or "en"); useI18n() gives the same. */
  lang: string;
  desktopMode: boolean;
  settings: AppSettings;
}

export type OnSuccess = (result: OperationResult) => void;
export type OnError = (failure: unknown) => void;

export interface InspectorPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  currentPage: number;
  onSuccess: OnSuccess;
  onError: OnError;
  onNotify: (text: string) => void;
  onDocumentTrashed: () => void;
}

export interface OrganizePanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: OnSuccess;
  onError: OnError;
  onSelectPage: (page: number) => void;
}

export interface DocumentPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  onSuccess: OnSuccess;
  onError: OnError;
}

export interface RedactPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  onReport: (report: RedactionReport) => void;
  onError: OnError;
}

export interface CompressPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  onReport: (report: CompressReport) => void;
  onError: OnError;
}

export interface ImagesPanelProps extends PanelCommonProps {
  onSuccess: OnSuccess;
  onError: OnError;
}

export interface ExportImagesPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  pdfDoc: PDFDocumentProxy | null;
  onSuccess: OnSuccess;
  onError: OnError;
}

export interface DiffPanelProps extends PanelCommonProps {
  docInfo: PdfDocumentInfo | null;
  onSelectPage: (page: number) => void;
  onSuccess: OnSuccess;
  onError: OnError;
}

/** The props of each panel slot, by panel id. */
export interface PanelPropsById {
  inspector: InspectorPanelProps;
  organize: OrganizePanelProps;
  merge_split: DocumentPanelProps;
  stamp: DocumentPanelProps;
  watermark: DocumentPanelProps;
  redact: RedactPanelProps;
  compress: CompressPanelProps;
  images: ImagesPanelProps;
  export_images: ExportImagesPanelProps;
  diff: DiffPanelProps;
}

export type PanelSlots = { [K in PanelId]?: ComponentType<PanelPropsById[K]> };

/** The settings dialog (an overlay of App), shown while open is true. */
export interface SettingsDialogProps extends PanelCommonProps {
  open: boolean;
  onClose: () => void;
  updateSettings: (partial: Partial<AppSettings>) => void;
  onError: OnError;
  onNotify: (text: string) => void;
}

/** Text export from the header's Export menu ("markdown" or "txt"). */
export type ExportDocumentText = (
  docInfo: PdfDocumentInfo,
  format: "markdown" | "txt",
  handlers: { onSuccess: OnSuccess; onError: OnError },
) => Promise<void>;
