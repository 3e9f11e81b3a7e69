import type { ReactNode } from "react";
import { X } from "lucide-react";
import { useI18n, type TextKey } from "../i18n";
import type { PanelId } from "../lib/types";

export const PANEL_TITLES: Record<PanelId, TextKey> = {
  inspector: "panelInspector",
  organize: "panelOrganize",
  merge_split: "panelMergeSplit",
  stamp: "panelStamp",
  watermark: "panelWatermark",
  redact: "panelRedact",
  compress: "panelCompress",
  images: "panelImages",
  export_images: "panelExportImages",
  diff: "panelDiff",
};

export function SidePanelFrame({
  panel,
  onClose,
  bottomClearance = 0,
  children,
}: {
  panel: PanelId;
  onClose: () => void;
  /** Room kept free under the content (the notice's place), so every control can scroll clear of it. */
  bottomClearance?: number;
  children?: ReactNode;
}) {
  const { t } = useI18n();
  return (
    <aside
      data-testid="side-panel"
      data-panel={panel}
      className={`flex h-full shrink-0 flex-col border-l border-slate-800 bg-slate-900 ${panel === "diff" ? "w-96" : "w-80"}`}
    >
      <header className="flex h-11 shrink-0 items-center justify-between gap-2 border-b border-slate-800 px-4">
        <h2 className="truncate text-sm font-semibold text-slate-100">{t(PANEL_TITLES[panel])}</h2>
        <button
          type="button"
          aria-label="close"
          className="rounded-md p-1 text-slate-400 hover:bg-slate-800 hover:text-slate-100"
          onClick={onClose}
        >
          <X className="h-4 w-4" />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-4" data-testid="side-panel-body" style={bottomClearance > 0 ? { paddingBottom: bottomClearance } : undefined}>
        {children}
      </div>
    </aside>
  );
}
