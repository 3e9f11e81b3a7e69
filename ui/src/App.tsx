import { useCallback, useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { HeaderBar } from "./components/HeaderBar";
import { NoticeToast, type Notice, type NoticeKind } from "./components/NoticeToast";
import { PageRail } from "./components/PageRail";
import { ReaderView } from "./components/ReaderView";
import { SidePanelFrame } from "./components/SidePanelFrame";
import { WelcomeScreen } from "./components/WelcomeScreen";
import { htmlLang, I18nProvider, translate } from "./i18n";
import { pickPdfFiles, revealInFileManager } from "./lib/api";
import { normalizeError } from "./lib/errors";
import type { CompressReport, OperationResult, PanelId, RedactionReport } from "./lib/types";
import { nextLanguage, nextTheme } from "./lib/zoom";
import { exportDocumentText, panelSlots, SettingsDialogSlot } from "./panels";
import type { PanelCommonProps, PanelPropsById } from "./panels/types";
import { useWorkbenchState } from "./state/useWorkbenchState";

export function App() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const [noticeRoom, setNoticeRoom] = useState(0);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  /** The one notice: a new one replaces the current one at once; no timeout. */
  const notify = useCallback((kind: NoticeKind, text: string, outputPath?: string | null) => {
    setNotice({ kind, text, outputPath: outputPath ?? null });
  }, []);

  const onError = useCallback((failure: unknown) => notify("error", normalizeError(failure).message), [notify]);
  const wb = useWorkbenchState(onError);
  const { settings, docInfo, activePanel, desktopMode } = wb;
  const lang = settings.language;

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-theme", String(settings.theme));
    root.setAttribute("lang", htmlLang(lang));
  }, [settings.theme, lang]);

  const revealIfWanted = useCallback(
    (outputPath: string) => {
      if (wb.settings.revealAfterExport && outputPath !== "") void revealInFileManager(outputPath);
    },
    [wb.settings.revealAfterExport],
  );

  // A tool that wrote over the open document: the reader must show the new file, not the old one.
  const { reopenIfWritten } = wb;

  const onOperationSuccess = useCallback(
    (result: OperationResult) => {
      notify("success", result.summary, result.outputPath);
      revealIfWanted(result.outputPath);
      reopenIfWritten([result.outputPath, ...(result.outputPaths ?? [])]);
    },
    [notify, revealIfWanted, reopenIfWritten],
  );

  const onRedactReport = useCallback(
    (report: RedactionReport) => {
      notify(
        "success",
        translate(lang, "redactReportHits", { hits: report.totalHits, pages: report.pagesAffected }),
        report.outputPath,
      );
      revealIfWanted(report.outputPath);
      reopenIfWritten([report.outputPath]);
    },
    [lang, notify, revealIfWanted, reopenIfWritten],
  );

  const onCompressReport = useCallback(
    (report: CompressReport) => {
      const pct = typeof report.savingsPercent === "number" ? report.savingsPercent.toFixed(1) : "0.0";
      notify("success", `${translate(lang, "compressSavings")}: ${pct}%`, report.outputPath);
      revealIfWanted(report.outputPath);
      reopenIfWritten([report.outputPath]);
    },
    [lang, notify, revealIfWanted, reopenIfWritten],
  );

  const onNotify = useCallback((text: string) => notify("info", text), [notify]);

  const onDocumentTrashed = useCallback(() => {
    wb.clearDocument();
    notify("success", translate(lang, "commonSuccess"));
  }, [wb, lang, notify]);

  const onOpen = useCallback(async () => {
    if (!desktopMode) {
      fileInput.current?.click();
      return;
    }
    try {
      const [path] = await pickPdfFiles(false);
      if (path) await wb.openDesktopPdf(path);
    } catch (e) {
      onError(e);
    }
  }, [desktopMode, wb, onError]);

  const onFileChosen = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (file) void wb.openBrowserFile(file);
  };

  const togglePanel = (id: PanelId) => wb.setActivePanel((p) => (p === id ? null : id));

  const common: PanelCommonProps = { lang, desktopMode, settings };
  const panelBody = (id: PanelId): ReactNode => {
    const d = docInfo;
    switch (id) {
      case "inspector": {
        const P = panelSlots.inspector;
        const props: PanelPropsById["inspector"] = { ...common, docInfo: d, currentPage: wb.currentPage, onSuccess: onOperationSuccess, onError, onNotify, onDocumentTrashed };
        return P ? <P {...props} /> : null;
      }
      case "organize": {
        const P = panelSlots.organize;
        return P ? <P {...common} docInfo={d} onSuccess={onOperationSuccess} onError={onError} onSelectPage={wb.setCurrentPage} /> : null;
      }
      case "merge_split":
      case "stamp":
      case "watermark": {
        const P = panelSlots[id];
        return P ? <P {...common} docInfo={d} onSuccess={onOperationSuccess} onError={onError} /> : null;
      }
      case "redact": {
        const P = panelSlots.redact;
        return P ? <P {...common} docInfo={d} onReport={onRedactReport} onError={onError} /> : null;
      }
      case "compress": {
        const P = panelSlots.compress;
        return P ? <P {...common} docInfo={d} onReport={onCompressReport} onError={onError} /> : null;
      }
      case "images": {
        const P = panelSlots.images;
        return P ? <P {...common} onSuccess={onOperationSuccess} onError={onError} /> : null;
      }
      case "export_images": {
        const P = panelSlots.export_images;
        return P ? <P {...common} docInfo={d} pdfDoc={wb.pdfDoc} onSuccess={onOperationSuccess} onError={onError} /> : null;
      }
      case "diff": {
        const P = panelSlots.diff;
        return P ? <P {...common} docInfo={d} onSelectPage={wb.setCurrentPage} onSuccess={onOperationSuccess} onError={onError} /> : null;
      }
    }
  };

  const Settings = SettingsDialogSlot;

  return (
    <I18nProvider language={lang}>
      <div className="flex h-full flex-col bg-slate-950 text-slate-100">
        <input ref={fileInput} type="file" accept=".pdf,application/pdf" className="hidden" data-testid="file-input" onChange={onFileChosen} />
        <HeaderBar
          docInfo={docInfo}
          showRail={wb.showRail}
          activePanel={activePanel}
          theme={String(settings.theme)}
          onToggleRail={wb.toggleRail}
          onOpen={() => void onOpen()}
          onTogglePanel={togglePanel}
          onExportText={(format) => {
            if (docInfo) void exportDocumentText(docInfo, format, { onSuccess: onOperationSuccess, onError });
          }}
          onCycleTheme={() => wb.updateSettings({ theme: nextTheme(String(settings.theme)) })}
          onToggleLanguage={() => wb.updateSettings({ language: nextLanguage(lang) })}
          onOpenSettings={() => setSettingsOpen(true)}
        />
        {!desktopMode && (
          <div className="shrink-0 truncate border-b border-amber-500/30 bg-amber-950 px-4 py-1.5 text-xs text-amber-300" data-testid="browser-banner">
            {translate(lang, "browserPreviewBanner")}
          </div>
        )}
        <div className="flex min-h-0 flex-1">
          {docInfo ? (
            <>
              {wb.showRail && (
                <PageRail pdfDoc={wb.pdfDoc} pageCount={docInfo.pageCount} currentPage={wb.currentPage} outline={wb.outline} onSelectPage={wb.setCurrentPage} />
              )}
              <ReaderView wb={wb} />
            </>
          ) : (
            <WelcomeScreen
              recentFiles={settings.recentFiles}
              isDragging={wb.isDragging}
              onOpen={() => void onOpen()}
              onOpenRecent={(path) => void wb.openDesktopPdf(path)}
              onOpenPanel={(id) => wb.setActivePanel(id)}
              onDropFile={(file) => {
                // in desktop mode the native drop event opens the file by path
                if (!desktopMode) void wb.openBrowserFile(file);
              }}
            />
          )}
          {activePanel && (
            <SidePanelFrame panel={activePanel} onClose={() => wb.setActivePanel(null)} bottomClearance={noticeRoom > 0 ? noticeRoom + 16 : 0}>
              {panelBody(activePanel)}
            </SidePanelFrame>
          )}
        </div>
        {Settings && (
          <Settings
            {...common}
            open={settingsOpen}
            onClose={() => setSettingsOpen(false)}
            updateSettings={wb.updateSettings}
            onError={onError}
            onNotify={onNotify}
          />
        )}
        <NoticeToast
          notice={notice}
          onClose={() => setNotice(null)}
          onOpenResult={(path) => {
            setNotice(null);
            void wb.openDesktopPdf(path);
          }}
          onReveal={(path) => void revealInFileManager(path)}
          onHeight={setNoticeRoom}
        />
      </div>
    </I18nProvider>
  );
}
