import { useLayoutEffect, useRef } from "react";
import { CircleAlert, CircleCheck, FolderSearch, Info, X } from "lucide-react";
import { useI18n } from "../i18n";

export type NoticeKind = "success" | "error" | "info";

export interface Notice {
  kind: NoticeKind;
  text: string;
  outputPath?: string | null;
}

const STYLE: Record<NoticeKind, string> = {
  success: "border-emerald-500/40 bg-emerald-950 text-emerald-300",
  error: "border-rose-500/40 bg-rose-950 text-rose-300",
  info: "border-slate-700 bg-slate-900 text-slate-200",
};

const ICON = { success: CircleCheck, error: CircleAlert, info: Info };

export function NoticeToast({
  notice,
  onClose,
  onOpenResult,
  onReveal,
  onHeight,
}: {
  notice: Notice | null;
  onClose: () => void;
  onOpenResult: (path: string) => void;
  onReveal: (path: string) => void;
  /** The room the notice takes above the window's bottom edge (0 without one). */
  onHeight?: (px: number) => void;
}) {
  const { t } = useI18n();
  const boxRef = useRef<HTMLDivElement>(null);
  const shown = notice !== null;
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!onHeight) return;
    if (!shown || !box) {
      onHeight(0);
      return;
    }
    const report = () => onHeight(window.innerHeight - box.getBoundingClientRect().top);
    report();
    const observer = new ResizeObserver(report);
    observer.observe(box);
    window.addEventListener("resize", report);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", report);
    };
  }, [shown, onHeight]);
  if (!notice) return null;
  const Icon = ICON[notice.kind];
  const out = notice.outputPath ?? "";
  return (
    <div
      ref={boxRef}
      role={notice.kind === "error" ? "alert" : "status"}
      data-testid="notice"
      data-kind={notice.kind}
      className={`fixed right-4 bottom-4 z-50 flex w-max max-w-[28rem] items-start gap-3 rounded-xl border px-4 py-3 text-sm shadow-lg ${STYLE[notice.kind]}`}
    >
      <Icon className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
      <p className="min-w-0 flex-1 break-words whitespace-pre-wrap" data-testid="notice-text">
        {notice.text}
      </p>
      <div className="flex shrink-0 items-center gap-1">
        {out.toLowerCase().endsWith(".pdf") && (
          <button
            type="button"
            className="rounded-md bg-rose-600 px-2 py-1 text-xs font-medium text-white hover:bg-rose-500"
            onClick={() => onOpenResult(out)}
          >
            {t("commonOpenResult")}
          </button>
        )}
        {out !== "" && (
          <button
            type="button"
            title={t("commonReveal")}
            aria-label={t("commonReveal")}
            className="rounded-md p-1 hover:bg-slate-800/60"
            onClick={() => onReveal(out)}
          >
            <FolderSearch className="h-4 w-4" />
          </button>
        )}
        <button type="button" aria-label="close" className="rounded-md p-1 hover:bg-slate-800/60" onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}
