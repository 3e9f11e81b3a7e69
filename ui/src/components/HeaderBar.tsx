import { useRef, useState, type ComponentType } from "react";
import {
  Droplets,
  Eye,
  FileDown,
  FileImage,
  FilePlus2,
  FolderOpen,
  GitCompareArrows,
  Info,
  Layers,
  Minimize2,
  Moon,
  PanelLeft,
  Settings,
  ShieldAlert,
  Stamp,
  Sun,
} from "lucide-react";
import { useI18n, type TextKey } from "../i18n";
import type { PanelId, PdfDocumentInfo } from "../lib/types";
import { useLabelsFit } from "./useLabelsFit";

type Icon = ComponentType<{ className?: string }>;

const TOOLS: { id: PanelId; labels: TextKey[]; icon: Icon }[] = [
  { id: "merge_split", labels: ["tbMerge", "tbSplit"], icon: FilePlus2 },
  { id: "organize", labels: ["tbOrganize"], icon: Layers },
  { id: "stamp", labels: ["tbStamp"], icon: Stamp },
  { id: "watermark", labels: ["tbWatermark"], icon: Droplets },
  { id: "redact", labels: ["tbRedact"], icon: ShieldAlert },
  { id: "compress", labels: ["tbCompress"], icon: Minimize2 },
  { id: "images", labels: ["tbImages"], icon: FileImage },
  { id: "diff", labels: ["tbDiff"], icon: GitCompareArrows },
  { id: "inspector", labels: ["tbInspector"], icon: Info },
];

const THEMES: Record<string, { icon: Icon; label: TextKey }> = {
  light: { icon: Sun, label: "tbThemeLight" },
  eyecare: { icon: Eye, label: "tbThemeEyecare" },
  dark: { icon: Moon, label: "tbThemeDark" },
};

const btn =
  "inline-flex h-8 shrink-0 items-center gap-1 rounded-lg px-1.5 text-[13px] font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-40";
const quiet = "text-slate-300 hover:bg-slate-800 hover:text-slate-100";
const pressed = "bg-rose-600 text-white hover:bg-rose-500";

export interface HeaderBarProps {
  docInfo: PdfDocumentInfo | null;
  showRail: boolean;
  activePanel: PanelId | null;
  theme: string;
  onToggleRail: () => void;
  onOpen: () => void;
  onTogglePanel: (id: PanelId) => void;
  onExportText: (format: "markdown" | "txt") => void;
  onCycleTheme: () => void;
  onToggleLanguage: () => void;
  onOpenSettings: () => void;
}

export function HeaderBar(props: HeaderBarProps) {
  const { t, lang } = useI18n();
  const [menuOpen, setMenuOpen] = useState(false);
  const { docInfo, activePanel } = props;
  const bar = useRef<HTMLElement>(null);
  const appName = useRef<HTMLSpanElement>(null);
  const labelsFit = useLabelsFit(bar, appName, [lang, props.theme, docInfo ? docInfo.fileName : ""].join("\n"));
  // Labels from 80 rem on, and only while the whole bar fits with them.
  const label = labelsFit ? "hidden xl:inline" : "hidden";
  const theme = THEMES[props.theme] ?? THEMES.light!;
  const ThemeIcon = theme.icon;
  const choose = (action: () => void) => {
    setMenuOpen(false);
    action();
  };
  return (
    <header ref={bar} className="flex h-13 shrink-0 items-center gap-1.5 border-b border-slate-800 bg-slate-900 px-3" data-testid="header-bar">
      {/* the only part that shrinks: the file name gives way before any button */}
      <div className="flex min-w-0 items-center gap-2">
        <img src="./app-icon.png" alt="Lumadoc" className="h-7 w-7 shrink-0" />
        <div className="hidden min-w-0 flex-col leading-tight md:flex">
          <span ref={appName} className="truncate text-sm font-semibold text-slate-100" data-testid="header-app-name">
            {t("appName")}
          </span>
          {docInfo && (
            <span className="max-w-[160px] truncate text-xs text-slate-500" title={docInfo.fileName} data-testid="header-file-name">
              {docInfo.fileName}
            </span>
          )}
        </div>
      </div>
      <div className="mx-1 h-6 w-px shrink-0 bg-slate-800" />
      {docInfo && (
        <button
          type="button"
          title={t("railPages")}
          aria-label={t("railPages")}
          aria-pressed={props.showRail}
          className={`${btn} ${props.showRail ? "bg-slate-800 text-slate-100" : quiet}`}
          onClick={props.onToggleRail}
        >
          <PanelLeft className="h-4 w-4" />
        </button>
      )}
      <button type="button" className={`${btn} ${quiet}`} onClick={props.onOpen} data-testid="open-button">
        <FolderOpen className="h-4 w-4" />
        <span>{t("tbOpen")}</span>
      </button>
      <nav className="flex shrink-0 items-center gap-px" aria-label="tools" data-testid="tool-strip">
        {TOOLS.map(({ id, labels, icon: ToolIcon }) => {
          const text = labels.map((k) => t(k)).join("/");
          const on = activePanel === id;
          return (
            <button
              key={id}
              type="button"
              title={text}
              aria-label={text}
              aria-pressed={on}
              data-tool={id}
              className={`${btn} ${on ? pressed : quiet}`}
              onClick={() => props.onTogglePanel(id)}
            >
              <ToolIcon className="h-4 w-4" />
              <span className={label}>{text}</span>
            </button>
          );
        })}
      </nav>
      <div className="relative ml-auto shrink-0" onMouseLeave={() => setMenuOpen(false)}>
        <button
          type="button"
          disabled={!docInfo}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          title={t("tbExport")}
          data-testid="export-menu"
          className={`${btn} ${activePanel === "export_images" ? pressed : quiet}`}
          onClick={() => setMenuOpen((v) => !v)}
        >
          <FileDown className="h-4 w-4" />
          <span className={label}>{t("tbExport")}</span>
        </button>
        {menuOpen && docInfo && (
          <div role="menu" className="absolute top-full right-0 z-40 w-64 pt-1">
            <div className="overflow-hidden rounded-xl border border-slate-800 bg-slate-900 py-1 shadow-xl">
              {(
                [
                  ["tbExportImages", () => props.onTogglePanel("export_images")],
                  ["tbExportMd", () => props.onExportText("markdown")],
                  ["tbExportTxt", () => props.onExportText("txt")],
                ] as [TextKey, () => void][]
              ).map(([key, action]) => (
                <button
                  key={key}
                  type="button"
                  role="menuitem"
                  className="block w-full px-3 py-2 text-left text-sm text-slate-200 hover:bg-slate-800"
                  onClick={() => choose(action)}
                >
                  {t(key)}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
      <button
        type="button"
        title={t(theme.label)}
        aria-label={t(theme.label)}
        data-testid="theme-button"
        className={`${btn} ${quiet}`}
        onClick={props.onCycleTheme}
      >
        <ThemeIcon className="h-4 w-4" />
        <span className="hidden lg:inline">{t(theme.label)}</span>
      </button>
      <button type="button" data-testid="language-button" className={`${btn} ${quiet}`} onClick={props.onToggleLanguage}>
        {t("tbLangToggle")}
      </button>
      <button
        type="button"
        title={t("tbSettings")}
        aria-label={t("tbSettings")}
        data-testid="settings-button"
        className={`${btn} ${quiet}`}
        onClick={props.onOpenSettings}
      >
        <Settings className="h-4 w-4" />
      </button>
    </header>
  );
}
