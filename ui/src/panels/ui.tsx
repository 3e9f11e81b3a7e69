// Small building blocks shared by the tool panels.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, LoaderCircle, X } from "lucide-react";
import { useI18n, type TextKey, type TextValues } from "../i18n";
import { baseName } from "./host";
import { moveItem } from "./requests";

export type { TextKey };

export function useT(): (key: TextKey, values?: TextValues) => string {
  return useI18n().t;
}

/**
 * The run sequence of a tool: ask where the output goes (no answer ends the
 * run quietly), then hold the busy flag over the one call and hand the reply
 * or the failure on. The third value names the running tool (its `tool`), so
 * a panel with several tools on one flag marks only the button that runs.
 */
export function useToolRun(): [boolean, <T>(steps: ToolRun<T>) => Promise<void>, string | null] {
  const [runningTool, setRunningTool] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(async <T,>(steps: ToolRun<T>) => {
    // One run at a time, counting its dialog too, so a double click opens one dialog.
    if (running.current) return;
    running.current = true;
    let target: string | null = "";
    if (steps.pick) {
      try {
        target = await steps.pick();
      } catch (e) {
        running.current = false;
        steps.onError(e);
        return;
      }
      if (!target) {
        running.current = false;
        return;
      }
    }
    setRunningTool(steps.tool ?? "run");
    try {
      const reply = await steps.call(target);
      steps.onReply(reply);
    } catch (e) {
      steps.onError(e);
    } finally {
      running.current = false;
      setRunningTool(null);
    }
  }, []);
  return [runningTool !== null, run, runningTool];
}

export interface ToolRun<T> {
  tool?: string;
  pick?: () => Promise<string | null>;
  call: (target: string) => Promise<T>;
  onReply: (reply: T) => void;
  onError: (e: unknown) => void;
}

export function NoDocument() {
  const t = useT();
  return <p className="rounded-lg border border-dashed border-slate-700 p-4 text-center text-sm text-slate-400">{t("commonNoDocOpen")}</p>;
}

export function Section({ title, children, className = "" }: { title?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={`space-y-3 rounded-xl border border-slate-800 bg-slate-900 p-3 ${className}`}>
      {title ? <h3 className="text-sm font-semibold text-slate-100">{title}</h3> : null}
      {children}
    </section>
  );
}

export function Label({ children, htmlFor }: { children: ReactNode; htmlFor?: string }) {
  return (
    <label htmlFor={htmlFor} className="mb-1 block text-xs font-medium text-slate-400">
      {children}
    </label>
  );
}

export const inputClass =
  "w-full rounded-md border border-slate-700 bg-slate-950 px-2 py-1.5 text-sm text-slate-100 placeholder:text-slate-600 focus:border-rose-500 focus:outline-none";

/** Turns inside the button of a call that is running. */
export function BusySpinner({ size = 14 }: { size?: number }) {
  return <LoaderCircle size={size} className="shrink-0 animate-spin" aria-hidden data-testid="busy-spinner" />;
}

export function RunButton({
  children,
  disabled,
  onClick,
  busy,
  testId,
}: {
  children: ReactNode;
  disabled?: boolean;
  onClick: () => void;
  busy?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-busy={busy || undefined}
      disabled={disabled}
      onClick={onClick}
      className={`flex w-full items-center justify-center gap-1.5 rounded-lg bg-rose-600 px-3 py-2 text-sm font-semibold text-white hover:bg-rose-500 ${
        busy ? "disabled:cursor-progress disabled:opacity-75" : "disabled:cursor-not-allowed disabled:opacity-40"
      }`}
    >
      {busy ? <BusySpinner /> : null}
      <span className="min-w-0">{children}</span>
    </button>
  );
}

export function QuietButton({
  children,
  onClick,
  disabled,
  title,
  pressed,
  testId,
  busy,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  title?: string;
  pressed?: boolean;
  testId?: string;
  busy?: boolean;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      aria-busy={busy || undefined}
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex items-center justify-center gap-1 rounded-md border px-2 py-1 text-xs ${
        busy ? "disabled:cursor-progress disabled:opacity-75" : "disabled:cursor-not-allowed disabled:opacity-40"
      } ${
        pressed
          ? "border-rose-600 bg-rose-950 text-rose-300"
          : "border-slate-700 bg-slate-900 text-slate-300 hover:bg-slate-800"
      }`}
    >
      {busy ? <BusySpinner size={12} /> : null}
      {children}
    </button>
  );
}

export function Slider({
  label,
  value,
  min,
  max,
  step = 1,
  shown,
  onChange,
  testId,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  shown: string;
  onChange: (v: number) => void;
  testId?: string;
}) {
  return (
    <div>
      <div className="mb-1 flex items-center justify-between text-xs text-slate-400">
        <span>{label}</span>
        <span className="font-mono text-slate-300">{shown}</span>
      </div>
      <input
        type="range"
        aria-label={label}
        data-testid={testId}
        className="w-full accent-rose-600"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </div>
  );
}

export function RangeMessage({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p role="alert" data-testid="range-message" className="mt-1 text-xs text-rose-400">
      {message}
    </p>
  );
}

/** Rows of a path list: position, file name (full path as tooltip), up, down, remove. */
export function PathList({ paths, onChange }: { paths: string[]; onChange: (next: string[]) => void }) {
  const t = useT();
  if (paths.length === 0) return null;
  const swap = (i: number, j: number) => onChange(moveItem(paths, i, j > i ? 1 : -1));
  return (
    <ol className="max-h-56 space-y-1 overflow-y-auto" data-testid="path-list">
      {paths.map((p, i) => (
        <li key={`${i}:${p}`} className="flex items-center gap-1 rounded-md bg-slate-950 px-2 py-1 text-xs text-slate-300">
          <span className="min-w-0 flex-1 truncate" title={p}>
            {i + 1}. {baseName(p)}
          </span>
          <QuietButton title={t("commonMoveUp")} disabled={i === 0} onClick={() => swap(i, i - 1)}>
            <ArrowUp size={12} />
          </QuietButton>
          <QuietButton title={t("commonMoveDown")} disabled={i === paths.length - 1} onClick={() => swap(i, i + 1)}>
            <ArrowDown size={12} />
          </QuietButton>
          <QuietButton title={t("commonRemove")} onClick={() => onChange(paths.filter((_, k) => k !== i))}>
            <X size={12} />
          </QuietButton>
        </li>
      ))}
    </ol>
  );
}

/**
 * A number field that keeps the text being typed while the stored value
 * follows its own rule (parse), so clearing the field and typing 20 gives 20,
 * not the fallback value with 20 after it. Leaving the field shows the stored value.
 */
export function NumberField({
  id,
  testId,
  value,
  parse,
  onChange,
  min,
  max,
}: {
  id?: string;
  testId?: string;
  value: number;
  parse: (text: string) => number;
  onChange: (v: number) => void;
  min?: number;
  max?: number;
}) {
  const [text, setText] = useState(String(value));
  // A value set from elsewhere (not by this typing) replaces the text.
  useEffect(() => {
    setText((typed) => (parse(typed) === value ? typed : String(value)));
  }, [value, parse]);
  return (
    <input
      id={id}
      data-testid={testId}
      type="number"
      min={min}
      max={max}
      className={inputClass}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parse(e.target.value));
      }}
      onBlur={() => setText(String(value))}
    />
  );
}
