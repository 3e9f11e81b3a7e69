import { useSyncExternalStore } from "react";
import { CircleCheck, Download, RefreshCw, Settings, Trash2, X } from "lucide-react";
import { api, formatBytes, isDesktopMode, updater, type FoundUpdate } from "./host";
import { UpdaterController, type UpdaterService } from "./updaterController";
import { APP_VERSION, progressBarPercent, progressLabel, releaseNotesPreview, toDownloadEvent } from "./updaterState";
import { QuietButton, useT } from "./ui";
import type { TextKey } from "../i18n";

export interface DialogSettings {
  theme: string;
  language: string;
  defaultZoom: number;
  showThumbnails: boolean;
  revealAfterExport: boolean;
  autoCheckUpdates: boolean;
  recentFiles: string[];
}

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  settings: DialogSettings;
  updateSettings: (partial: Partial<DialogSettings>) => void;
  desktopMode: boolean;
  /** The updater to drive; the page's own one by default. */
  controller?: UpdaterController;
}

const shellUpdater: UpdaterService = {
  isDesktop: isDesktopMode,
  distributionChannel: () => api.getDistributionChannel(),
  check: (ms) => updater.check(ms),
  downloadAndInstall: (u, onEvent) =>
    updater.downloadAndInstall(u as FoundUpdate, (message) => {
      const ev = toDownloadEvent(message);
      if (ev) onEvent(ev);
    }),
  close: (u) => updater.close(u as FoundUpdate),
  restart: () => updater.restart(),
};

let pageUpdater: UpdaterController | null = null;
/** The page's one updater, created on first use and kept until the page goes away. */
export function getPageUpdater(): UpdaterController {
  if (!pageUpdater) {
    pageUpdater = new UpdaterController(shellUpdater);
    window.addEventListener("pagehide", () => pageUpdater?.dispose(), { once: true });
  }
  return pageUpdater;
}

const THEMES: Array<[string, TextKey]> = [
  ["light", "tbThemeLight"],
  ["eyecare", "tbThemeEyecare"],
  ["dark", "tbThemeDark"],
];

function Choice({ selected, onClick, children, testId }: { selected: boolean; onClick: () => void; children: string; testId?: string }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      data-testid={testId}
      onClick={onClick}
      className={`flex-1 rounded-md border px-2 py-1.5 text-xs font-medium ${
        selected ? "border-rose-600 bg-rose-950 text-rose-300" : "border-slate-700 text-slate-300 hover:bg-slate-800"
      }`}
    >
      {children}
    </button>
  );
}

export function SettingsDialog({ open, onClose, settings, updateSettings, desktopMode, controller }: SettingsDialogProps) {
  const t = useT();
  const ctl = controller ?? getPageUpdater();
  const snap = useSyncExternalStore(ctl.subscribe, ctl.snapshot);
  if (!open) return null;

  const zoomPct = Math.round(settings.defaultZoom * 100);
  const checking = snap.status === "checking";
  const installing = snap.status === "installing";

  const toggle = (key: "showThumbnails" | "revealAfterExport" | "autoCheckUpdates", label: TextKey) => (
    <label className="flex items-center justify-between gap-2 text-sm text-slate-200">
      <span>{t(label)}</span>
      <input
        type="checkbox"
        data-testid={`set-${key}`}
        className="h-4 w-4 accent-rose-600"
        checked={settings[key]}
        onChange={(e) => updateSettings({ [key]: e.target.checked })}
      />
    </label>
  );

  const statusLines = () => {
    if (!desktopMode || snap.status === "unsupported") {
      return <p className="text-xs text-slate-400">{t("setUpdateDesktopOnly")}</p>;
    }
    switch (snap.status) {
      case "up_to_date":
        return (
          <p className="flex items-center gap-1 text-xs text-emerald-400">
            <CircleCheck size={14} />
            {t("setUpdateUpToDate")}
          </p>
        );
      case "available": {
        if (!snap.update) return null;
        const notes = releaseNotesPreview(snap.update.body);
        return (
          <div className="space-y-2">
            <p className="text-xs font-medium text-rose-300">{t("setUpdateAvailable", { version: snap.update.version })}</p>
            {notes ? (
              <p className="text-xs whitespace-pre-line text-slate-400" data-testid="update-notes">
                {notes}
              </p>
            ) : null}
            <button
              type="button"
              data-testid="update-install"
              onClick={() => void ctl.install()}
              className="inline-flex items-center gap-1 rounded-md bg-rose-600 px-2 py-1 text-xs font-semibold text-white hover:bg-rose-500"
            >
              <Download size={12} />
              {t("setUpdateInstallBtn")}
            </button>
          </div>
        );
      }
      case "installing":
        return (
          <div className="space-y-1">
            <div className="flex justify-between text-xs text-slate-300">
              <span>{t("setUpdateInstalling")}</span>
              <span className="font-mono" data-testid="update-progress">
                {progressLabel(snap.progress, formatBytes)}
              </span>
            </div>
            <div className="h-1.5 overflow-hidden rounded bg-slate-800">
              <div className="h-full bg-rose-600" data-testid="update-bar" style={{ width: `${progressBarPercent(snap.progress)}%` }} />
            </div>
          </div>
        );
      case "error":
        return snap.error !== null ? <p className="text-xs text-rose-400">{t("setUpdateError", { msg: snap.error })}</p> : null;
      default:
        return null;
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4" style={{ background: "var(--lmd-backdrop)" }} onClick={onClose} data-testid="settings-backdrop">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("setTitle")}
        data-testid="settings-dialog"
        className="max-h-[90vh] w-full max-w-md space-y-4 overflow-y-auto rounded-2xl border border-slate-800 bg-slate-900 p-5 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center gap-2">
          <Settings size={18} className="text-rose-400" />
          <h2 className="flex-1 text-base font-semibold text-slate-100">{t("setTitle")}</h2>
          <QuietButton title={t("setClose")} onClick={onClose} testId="settings-x">
            <X size={14} />
          </QuietButton>
        </div>

        <div className="space-y-1.5">
          <div className="text-xs font-medium text-slate-400">{t("setThemeLabel")}</div>
          <div className="flex gap-1">
            {THEMES.map(([id, key]) => (
              <Choice key={id} selected={settings.theme === id} onClick={() => updateSettings({ theme: id })} testId={`set-theme-${id}`}>
                {t(key)}
              </Choice>
            ))}
          </div>
        </div>

        <div className="space-y-1.5">
          <div className="text-xs font-medium text-slate-400">{t("setLangLabel")}</div>
          <div className="flex gap-1">
            <Choice selected={settings.language === "zh-cn"} onClick={() => updateSettings({ language: "zh-cn" })} testId="set-lang-zh">
              简体中文
            </Choice>
            <Choice selected={settings.language === "en"} onClick={() => updateSettings({ language: "en" })} testId="set-lang-en">
              English
            </Choice>
          </div>
        </div>

        <div className="space-y-1.5">
          <div className="flex justify-between text-xs font-medium text-slate-400">
            <span>{t("setZoomLabel")}</span>
            <span className="font-mono text-slate-200" data-testid="set-zoom-value">
              {zoomPct}%
            </span>
          </div>
          <input
            type="range"
            aria-label={t("setZoomLabel")}
            data-testid="set-zoom"
            className="w-full accent-rose-600"
            min={50}
            max={200}
            step={5}
            value={zoomPct}
            onChange={(e) => updateSettings({ defaultZoom: Number(e.target.value) / 100 })}
          />
        </div>

        <div className="space-y-2">
          {toggle("showThumbnails", "setThumbLabel")}
          {toggle("revealAfterExport", "setRevealLabel")}
          {toggle("autoCheckUpdates", "setAutoUpdateLabel")}
        </div>

        <div className="space-y-2 rounded-xl border border-slate-800 bg-slate-950 p-3" data-testid="update-box">
          <div className="flex items-start gap-2">
            <div className="flex-1">
              <div className="text-sm font-semibold text-slate-100">{t("setUpdateSection")}</div>
              <div className="text-xs text-slate-500">{t("setUpdateCurrentVer", { version: APP_VERSION })}</div>
            </div>
            <button
              type="button"
              data-testid="update-check"
              disabled={!desktopMode || checking || installing}
              onClick={() => void ctl.check()}
              className="inline-flex items-center gap-1 rounded-md border border-slate-700 px-2 py-1 text-xs text-slate-200 hover:bg-slate-800 disabled:cursor-not-allowed disabled:opacity-40"
            >
              <RefreshCw size={12} className={checking ? "animate-spin" : ""} />
              {checking ? t("setUpdateChecking") : t("setUpdateCheckBtn")}
            </button>
          </div>
          <div data-testid="update-status">{statusLines()}</div>
        </div>

        <div className="flex items-center justify-between gap-2">
          <QuietButton disabled={settings.recentFiles.length === 0} onClick={() => updateSettings({ recentFiles: [] })} testId="set-clear-recent">
            <Trash2 size={12} />
            {t("setClearRecent")}
          </QuietButton>
          <button
            type="button"
            data-testid="settings-done"
            onClick={onClose}
            className="rounded-md bg-rose-600 px-3 py-1.5 text-sm font-semibold text-white hover:bg-rose-500"
          >
            {t("setClose")}
          </button>
        </div>
      </div>
    </div>
  );
}
