// Registry of the tool panels, the settings dialog and the header's text
// export. A missing panel shows an empty body in its frame.
import type { ComponentType } from "react";
import type { ExportDocumentText, PanelSlots, SettingsDialogProps } from "./types";
import { exportPdfText, pickSavePath } from "../lib/api";
import { suffixedFileName } from "../lib/format";

export const panelSlots: PanelSlots = {};

export const SettingsDialogSlot: ComponentType<SettingsDialogProps> | null = null;

/** Save dialog first (cancel ends quietly), then one export call. */
export const exportDocumentText: ExportDocumentText = async (docInfo, format, { onSuccess, onError }) => {
  const ext = format === "markdown" ? "md" : "txt";
  try {
    const outputPath = await pickSavePath(suffixedFileName(docInfo.fileName, "text", ext), ext);
    if (!outputPath) return;
    onSuccess(await exportPdfText(docInfo.path, outputPath, format));
  } catch (e) {
    onError(e);
  }
};
