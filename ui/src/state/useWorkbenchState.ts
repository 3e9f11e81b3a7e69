// The page's one state hook: settings, the open document, reader state,
// the open side panel and the annotations, plus the launch sequence and
// every way a document gets opened.
import { useCallback, useEffect, useRef, useState, type SetStateAction } from "react";
import { extractPdfText, getSettings, isDesktopMode, saveSettings, takeLaunchPaths } from "../lib/api";
import { listen } from "../host/bindings";
import { abandonEarlyLaunch, takeEarlyLaunch, takePrefetchedOpen } from "../lib/launch";
import { mark } from "../lib/marks";
import { discardOpenCalls, startOpenCalls } from "../lib/openCalls";
import { computeBrowserDocumentFacts, flattenOutline, isPasswordError, loadPdfDocument, type PDFDocumentProxy } from "../lib/pdf";
import {
  DEFAULT_SETTINGS,
  type Annotation,
  type AppSettings,
  type OutlineEntry,
  type PanelId,
  type PdfDocumentInfo,
  type PdfTextResult,
} from "../lib/types";

export interface DragDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths?: string[];
}

export interface OpenOptions {
  /** Stay on the current page when the document still has it (a reopen of the same file). */
  keepPage?: boolean;
}

/** Why the renderer could not open the document whose facts are shown. */
export type RenderFailure = "password" | "unreadable" | null;

export interface WorkbenchState {
  desktopMode: boolean;
  settings: AppSettings;
  docInfo: PdfDocumentInfo | null;
  pdfDoc: PDFDocumentProxy | null;
  outline: OutlineEntry[];
  extractedText: PdfTextResult | null;
  /** The text for search has been asked for and has not arrived yet. */
  textLoading: boolean;
  renderFailure: RenderFailure;
  currentPage: number;
  zoom: number;
  previewRotation: number;
  showRail: boolean;
  activePanel: PanelId | null;
  annotations: Annotation[];
  isDragging: boolean;
  updateSettings: (partial: Partial<AppSettings>) => void;
  openDesktopPdf: (path: string, options?: OpenOptions) => Promise<void>;
  /** After a tool wrote these files: opens the shown document again when it is one of them. */
  reopenIfWritten: (outputPaths: readonly string[]) => void;
  openBrowserFile: (file: File) => Promise<void>;
  clearDocument: () => void;
  setCurrentPage: (n: number) => void;
  setZoom: (z: number) => void;
  rotatePreview: () => void;
  toggleRail: () => void;
  setActivePanel: (value: SetStateAction<PanelId | null>) => void;
  addAnnotation: (a: Annotation) => void;
  deleteAnnotation: (id: string) => void;
  clearPageAnnotations: (page: number) => void;
}

/** Event payload, whether the bindings hand over the payload or the whole event. */
function payloadOf(value: unknown): unknown {
  if (typeof value === "object" && value !== null && !Array.isArray(value) && "payload" in value && "event" in value) {
    return (value as { payload: unknown }).payload;
  }
  return value;
}

function destroyQuietly(doc: PDFDocumentProxy | null): void {
  if (doc) void doc.destroy().catch(() => undefined);
}

export function useWorkbenchState(onFailure: (error: unknown) => void): WorkbenchState {
  const [desktopMode] = useState(isDesktopMode);
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_SETTINGS);
  const [docInfo, setDocInfo] = useState<PdfDocumentInfo | null>(null);
  const [pdfDoc, setPdfDoc] = useState<PDFDocumentProxy | null>(null);
  const [outline, setOutline] = useState<OutlineEntry[]>([]);
  const [extractedText, setExtractedText] = useState<PdfTextResult | null>(null);
  const [textLoading, setTextLoading] = useState(false);
  const [renderFailure, setRenderFailure] = useState<RenderFailure>(null);
  const [currentPage, setCurrentPage] = useState(1);
  const [zoom, setZoom] = useState(1);
  const [previewRotation, setPreviewRotation] = useState(0);
  const [showRail, setShowRail] = useState(true);
  const [activePanel, setActivePanel] = useState<PanelId | null>(null);
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [isDragging, setIsDragging] = useState(false);

  const heldDoc = useRef<PDFDocumentProxy | null>(null);
  const nextDefaultZoom = useRef(DEFAULT_SETTINGS.defaultZoom);
  const openCounter = useRef(0);
  // The open whose facts are on screen: its text still belongs there when a later open fails early.
  const shownOpen = useRef(0);
  const shownPath = useRef<string | null>(null);
  const settingsRef = useRef<AppSettings>(DEFAULT_SETTINGS);
  const failRef = useRef(onFailure);
  failRef.current = onFailure;

  const applySettings = useCallback((next: AppSettings) => {
    settingsRef.current = next;
    nextDefaultZoom.current = next.defaultZoom;
    setSettings(next);
  }, []);

  const updateSettings = useCallback(
    (partial: Partial<AppSettings>) => {
      const next = { ...settingsRef.current, ...partial };
      applySettings(next);
      // A change that was not kept must not look kept: tell the user.
      saveSettings(next).catch((e: unknown) => failRef.current(e));
    },
    [applySettings],
  );

  /** Makes doc the shown document if request id is still current; else frees it. */
  const installDocument = useCallback((doc: PDFDocumentProxy, id: number, keepPage = false): boolean => {
    if (openCounter.current !== id) {
      destroyQuietly(doc);
      return false;
    }
    if (heldDoc.current !== doc) destroyQuietly(heldDoc.current);
    heldDoc.current = doc;
    setPdfDoc(doc);
    if (!keepPage) setCurrentPage(1);
    setZoom(nextDefaultZoom.current);
    setPreviewRotation(0);
    setAnnotations([]);
    setOutline([]);
    flattenOutline(doc).then(
      (entries) => {
        if (openCounter.current === id) setOutline(entries);
      },
      () => undefined,
    );
    return true;
  }, []);

  const dropHeldDocument = useCallback(() => {
    destroyQuietly(heldDoc.current);
    heldDoc.current = null;
    setPdfDoc(null);
  }, []);

  const openDesktopPdf = useCallback(
    async (path: string, options: OpenOptions = {}) => {
      const keepPage = options.keepPage === true;
      const id = ++openCounter.current;
      const current = () => openCounter.current === id;
      // The launch path's calls may already be on their way (lib/launch).
      const calls = takePrefetchedOpen(path) ?? startOpenCalls(path);
      let info: PdfDocumentInfo;
      try {
        [info] = await Promise.all([calls.facts, calls.bytes]);
      } catch (e) {
        discardOpenCalls(calls);
        if (current()) failRef.current(e);
        return;
      }
      if (!current()) {
        discardOpenCalls(calls);
        return;
      }
      shownOpen.current = id;
      shownPath.current = info.path;
      setDocInfo(info);
      // a page the rewritten file no longer has is never shown under its facts
      if (keepPage) setCurrentPage((p) => (p >= 1 && p <= info.pageCount ? p : 1));
      setExtractedText(null);
      setTextLoading(!info.encrypted);
      setRenderFailure(null);
      // Asked now, while the renderer may still be parsing.
      // An encrypted document gets no text: search finds nothing.
      const text = info.encrypted ? null : extractPdfText(path);
      const shown = () => shownOpen.current === id;
      // Applied while these facts are on screen, even if a later open fails before its own arrive.
      text?.then(
        (t) => {
          if (!shown()) return;
          setExtractedText(t);
          setTextLoading(false);
          mark("text-ready");
        },
        () => {
          if (!shown()) return;
          setExtractedText(null);
          setTextLoading(false);
        },
      );
      try {
        const doc = await calls.doc;
        if (!installDocument(doc, id, keepPage)) return;
        mark("renderer-ready");
      } catch (e) {
        if (!current()) return;
        // The facts are shown, but no page of this document can be drawn:
        // never leave the previous document's pages under the new facts.
        dropHeldDocument();
        const password = isPasswordError(e);
        setRenderFailure(password ? "password" : "unreadable");
        // The reader itself explains a password and where to unlock it.
        if (!password) failRef.current(e);
      }
      if (!current()) return;
      setActivePanel((p) => p ?? "inspector");
      getSettings().then(
        (s) => {
          if (current()) applySettings(s);
        },
        () => undefined,
      );
    },
    [applySettings, dropHeldDocument, installDocument],
  );

  const openBrowserFile = useCallback(
    async (file: File) => {
      const id = ++openCounter.current;
      const current = () => openCounter.current === id;
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        if (!current()) return;
        setExtractedText(null);
        setTextLoading(false);
        setRenderFailure(null);
        const doc = await loadPdfDocument(bytes, false);
        if (!installDocument(doc, id)) return;
        const facts = await computeBrowserDocumentFacts(file.name, bytes, doc);
        if (!current()) return;
        shownOpen.current = id;
        shownPath.current = null;
        setDocInfo(facts.info);
        setExtractedText(facts.text);
        setActivePanel((p) => p ?? "inspector");
      } catch (e) {
        if (current()) failRef.current(e);
      }
    },
    [installDocument],
  );

  const reopenIfWritten = useCallback(
    (outputPaths: readonly string[]) => {
      const path = shownPath.current;
      if (path === null || !outputPaths.includes(path)) return;
      // An open still on its way replaces the document anyway, and the user asked for it.
      if (shownOpen.current !== openCounter.current) return;
      void openDesktopPdf(path, { keepPage: true });
    },
    [openDesktopPdf],
  );

  const clearDocument = useCallback(() => {
    openCounter.current += 1;
    shownOpen.current = 0;
    shownPath.current = null;
    dropHeldDocument();
    setDocInfo(null);
    setExtractedText(null);
    setTextLoading(false);
    setRenderFailure(null);
    setOutline([]);
    setAnnotations([]);
  }, [dropHeldDocument]);

  // Launch sequence, and the subscriptions of desktop mode.
  useEffect(() => {
    let alive = true;
    // Started when the script loaded, if it was (main.tsx); else asked now.
    const early = takeEarlyLaunch();
    (async () => {
      let s: AppSettings;
      try {
        s = await (early?.settings ?? getSettings());
      } catch {
        return;
      }
      if (!alive) {
        abandonEarlyLaunch(early);
        return;
      }
      applySettings(s);
      setShowRail(s.showThumbnails);
      setZoom(s.defaultZoom);
      let paths: string[];
      try {
        paths = await (early?.paths ?? takeLaunchPaths());
      } catch {
        return;
      }
      if (!alive) {
        abandonEarlyLaunch(early);
        return;
      }
      const first = paths[0];
      if (first) void openDesktopPdf(first);
    })();

    const unlisteners: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (off) => {
          if (alive) unlisteners.push(off);
          else off();
        },
        () => undefined,
      );
    if (isDesktopMode()) {
      keep(
        listen<unknown>("lumadoc://open-paths", (raw) => {
          const payload = payloadOf(raw);
          const first = Array.isArray(payload) ? payload[0] : undefined;
          if (typeof first === "string" && first !== "") void openDesktopPdf(first);
        }),
      );
      keep(
        listen<unknown>("lumadoc://drag-drop", (raw) => {
          const event = payloadOf(raw) as DragDropEvent | null;
          if (!event || typeof event !== "object") return;
          if (event.type === "enter" || event.type === "over") setIsDragging(true);
          else if (event.type === "leave") setIsDragging(false);
          else if (event.type === "drop") {
            setIsDragging(false);
            const pdf = (event.paths ?? []).find((p) => typeof p === "string" && p.toLowerCase().endsWith(".pdf"));
            if (pdf) void openDesktopPdf(pdf);
          }
        }),
      );
    }
    return () => {
      alive = false;
      for (const off of unlisteners) off();
      openCounter.current += 1;
      shownOpen.current = 0;
      destroyQuietly(heldDoc.current);
      heldDoc.current = null;
    };
  }, [applySettings, openDesktopPdf]);

  const rotatePreview = useCallback(() => setPreviewRotation((r) => (r + 90) % 360), []);
  const toggleRail = useCallback(() => setShowRail((v) => !v), []);
  const addAnnotation = useCallback((a: Annotation) => setAnnotations((list) => [...list, a]), []);
  const deleteAnnotation = useCallback((id: string) => setAnnotations((list) => list.filter((a) => a.id !== id)), []);
  const clearPageAnnotations = useCallback(
    (page: number) => setAnnotations((list) => list.filter((a) => a.pageNumber !== page)),
    [],
  );

  return {
    desktopMode,
    settings,
    docInfo,
    pdfDoc,
    outline,
    extractedText,
    textLoading,
    renderFailure,
    currentPage,
    zoom,
    previewRotation,
    showRail,
    activePanel,
    annotations,
    isDragging,
    updateSettings,
    openDesktopPdf,
    reopenIfWritten,
    openBrowserFile,
    clearDocument,
    setCurrentPage,
    setZoom,
    rotatePreview,
    toggleRail,
    setActivePanel,
    addAnnotation,
    deleteAnnotation,
    clearPageAnnotations,
  };
}
