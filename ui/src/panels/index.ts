// Registry of the tool panels, the settings dialog and the header's text
// export. A missing panel shows an empty body in its frame.
import type { ComponentType } from "react";
import type { ExportDocumentText, PanelSlots, SettingsDialogProps } from "./types";
import { exportPdfText, pickSavePath } from "../lib/api";
import { suffixedFileName } from "../lib/format";
import { CompressPanel } from "./CompressPanel";
import { DiffPanel } from "./DiffPanel";
import { ExportImagesPanel } from "./ExportImagesPanel";
import { ImagesPanel } from "./ImagesPanel";
import { InspectorPanel } from "./InspectorPanel";
import { MergeSplitPanel } from "./MergeSplitPanel";
import { OrganizePanel } from "./OrganizePanel";
import { RedactPanel } from "./RedactPanel";
import { SettingsDialog } from "./SettingsDialog";
import { StampPanel } from "./StampPanel";
import { WatermarkPanel } from "./WatermarkPanel";

export const panelSlots: PanelSlots = {
  inspector: InspectorPanel,
  organize: OrganizePanel,
  merge_split: MergeSplitPanel,
  stamp: StampPanel,
  watermark: WatermarkPanel,
  redact: RedactPanel,
  compress: CompressPanel,
  images: ImagesPanel,
  export_images: ExportImagesPanel,
  diff: DiffPanel,
};

export const SettingsDialogSlot: ComponentType<SettingsDialogProps> | null = SettingsDialog;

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
