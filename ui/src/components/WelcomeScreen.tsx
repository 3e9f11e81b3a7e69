import type { DragEvent, KeyboardEvent } from "react";
import { Clock, CloudUpload, FilePlus2, FileImage, Scissors, ShieldAlert, FileText } from "lucide-react";
import { useI18n, type TextKey } from "../i18n";
import { baseName } from "../lib/format";
import type { PanelId } from "../lib/types";

const CARDS: { title: TextKey; desc: TextKey; panel: PanelId; icon: typeof FilePlus2 }[] = [
  { title: "welcomeCardMergeTitle", desc: "welcomeCardMergeDesc", panel: "merge_split", icon: FilePlus2 },
  { title: "welcomeCardSplitTitle", desc: "welcomeCardSplitDesc", panel: "merge_split", icon: Scissors },
  { title: "welcomeCardRedactTitle", desc: "welcomeCardRedactDesc", panel: "redact", icon: ShieldAlert },
  { title: "welcomeCardInvoiceTitle", desc: "welcomeCardInvoiceDesc", panel: "images", icon: FileImage },
];

export interface WelcomeScreenProps {
  recentFiles: string[];
  isDragging: boolean;
  onOpen: () => void;
  onOpenRecent: (path: string) => void;
  onOpenPanel: (panel: PanelId) => void;
  onDropFile: (file: File) => void;
}

export function WelcomeScreen({ recentFiles, isDragging, onOpen, onOpenRecent, onOpenPanel, onDropFile }: WelcomeScreenProps) {
  const { t } = useI18n();
  const recent = recentFiles.slice(0, 6);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onOpen();
    }
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    if (file && file.name.toLowerCase().endsWith(".pdf")) onDropFile(file);
  };
  return (
    <main
      data-testid="welcome"
      className="min-w-0 flex-1 overflow-y-auto"
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      <div className="mx-auto flex max-w-[56rem] flex-col gap-8 px-6 py-10">
        <section className="flex flex-col items-center gap-3 text-center">
          <img src="./app-icon.png" alt="Lumadoc" className="h-16 w-16" />
          <h1 className="text-2xl font-bold tracking-tight text-slate-100">{t("welcomeHeroTitle")}</h1>
          <p className="max-w-2xl text-sm leading-relaxed text-slate-400">{t("welcomeHeroDesc")}</p>
        </section>

        <div
          role="button"
          tabIndex={0}
          data-testid="drop-zone"
          data-dragging={isDragging || undefined}
          onClick={onOpen}
          onKeyDown={onKey}
          className={`flex cursor-pointer flex-col items-center gap-3 rounded-2xl border-2 border-dashed px-6 py-10 text-center transition focus:outline-none focus-visible:ring-2 focus-visible:ring-rose-500 ${
            isDragging
              ? "scale-[1.02] border-rose-500 bg-rose-950"
              : "border-slate-700 bg-slate-900 hover:border-rose-500/60"
          }`}
        >
          <CloudUpload className={`h-10 w-10 ${isDragging ? "text-rose-400" : "text-slate-500"}`} />
          <p className="text-base font-semibold text-slate-100">{t("welcomeDropTitle")}</p>
          <p className="text-xs text-slate-500">{t("welcomeDropSub")}</p>
          <span className="mt-1 rounded-lg bg-rose-600 px-4 py-2 text-sm font-medium text-white shadow-sm">
            {t("welcomeOpenBtn")}
          </span>
        </div>

        <section className="flex flex-col gap-3">
          <h2 className="text-sm font-semibold text-slate-300">{t("welcomeQuickTitle")}</h2>
          <div className="grid gap-3 sm:grid-cols-2">
            {CARDS.map(({ title, desc, panel, icon: Icon }) => (
              <button
                key={title}
                type="button"
                data-testid="quick-card"
                data-panel={panel}
                onClick={() => onOpenPanel(panel)}
                className="flex items-start gap-3 rounded-xl border border-slate-800 bg-slate-900 p-4 text-left transition hover:border-rose-500/50 hover:bg-slate-800/40"
              >
                <span className="rounded-lg bg-rose-950 p-2 text-rose-400">
                  <Icon className="h-5 w-5" />
                </span>
                <span className="min-w-0">
                  <span className="block text-sm font-semibold text-slate-100">{t(title)}</span>
                  <span className="mt-1 block text-xs leading-relaxed text-slate-500">{t(desc)}</span>
                </span>
              </button>
            ))}
          </div>
        </section>

        <section className="flex flex-col gap-3">
          <h2 className="flex items-center gap-2 text-sm font-semibold text-slate-300">
            <Clock className="h-4 w-4" />
            {t("welcomeRecentTitle")}
          </h2>
          <div className="overflow-hidden rounded-xl border border-slate-800 bg-slate-900" data-testid="recent-list">
            {recent.length === 0 ? (
              <p className="px-4 py-6 text-center text-sm text-slate-500">{t("welcomeRecentEmpty")}</p>
            ) : (
              recent.map((path, i) => (
                <button
                  key={`${i}:${path}`}
                  type="button"
                  data-testid="recent-item"
                  onClick={() => onOpenRecent(path)}
                  className="flex w-full items-center gap-3 border-b border-slate-800 px-4 py-2.5 text-left last:border-b-0 hover:bg-slate-800/50"
                >
                  <FileText className="h-4 w-4 shrink-0 text-rose-400" />
                  <span className="min-w-0">
                    <span className="block truncate text-sm font-medium text-slate-200">{baseName(path)}</span>
                    <span className="block truncate text-xs text-slate-500">{path}</span>
                  </span>
                </button>
              ))
            )}
          </div>
        </section>
      </div>
    </main>
  );
}
