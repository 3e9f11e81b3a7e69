// The header's text export: Markdown or plain text of the open document.
import { api, pickSavePath, suffixedFileName, type OperationResult, type PdfDocumentInfo } from "./host";

export async function exportDocumentText(
  docInfo: PdfDocumentInfo | null,
  format: "markdown" | "txt",
  onSuccess: (r: OperationResult) => void,
  onError: (e: unknown) => void,
): Promise<void> {
  if (!docInfo) return;
  const ext = format === "markdown" ? "md" : "txt";
  try {
    const out = await pickSavePath(suffixedFileName(docInfo.fileName, "text", ext), ext);
    if (!out) return;
    onSuccess(await api.exportPdfText(docInfo.path, out, format));
  } catch (e) {
    onError(e);
  }
}
