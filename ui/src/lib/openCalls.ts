// The back-end calls of opening a document by path, started together so that they overlap:
// the facts and the bytes at once, and the renderer as soon as the bytes arrive (it parses
// while the inspection still runs). Applying their answers, in order, is the caller's
// (useWorkbenchState), which also asks for the text once the open is known to be current.
import { inspectPdfDocument, readPdfBytes } from "./api";
import { loadPdfDocument, type PDFDocumentProxy } from "./pdf";
import { mark } from "./marks";
import type { PdfDocumentInfo } from "./types";

export interface OpenCalls {
  path: string;
  facts: Promise<PdfDocumentInfo>;
  bytes: Promise<Uint8Array>;
  /** Rejects with the failure of the bytes or of the renderer. */
  doc: Promise<PDFDocumentProxy>;
}

const ignore = () => undefined;

// The renderer's worker reads page 1 and its fonts while the facts are still on their way, so
// that drawing it later mostly finds them done.
function warmFirstPage(doc: PDFDocumentProxy): void {
  doc.getPage(1).then((page) => page.getOperatorList()).then(ignore, ignore);
}

export function startOpenCalls(path: string): OpenCalls {
  mark("open");
  const facts = inspectPdfDocument(path);
  const bytes = readPdfBytes(path);
  facts.then(() => mark("facts"), ignore);
  bytes.then(() => mark("bytes"), ignore);
  const doc = bytes.then((b) => loadPdfDocument(b, true)).then((d) => {
    warmFirstPage(d);
    return d;
  });
  // Each answer is awaited later or not at all (a newer open won): none may go unhandled.
  for (const p of [facts, bytes, doc]) p.catch(ignore);
  return { path, facts, bytes, doc };
}

/** For an open that lost: the renderer document it may still produce is freed at once. */
export function discardOpenCalls(calls: OpenCalls): void {
  calls.doc.then((d) => d.destroy().catch(ignore), ignore);
}
