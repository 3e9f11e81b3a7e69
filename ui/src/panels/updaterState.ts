// The updater's progress as the settings dialog shows it, driven by the
// download events of the shell's updater.

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export function progressReducer(prev: UpdateProgress | null, ev: DownloadEvent): UpdateProgress {
  switch (ev.event) {
    case "Started": {
      const len = ev.data?.contentLength;
      const total = typeof len === "number" && Number.isFinite(len) ? len : null;
      return { downloadedBytes: 0, totalBytes: total, percent: total !== null && total > 0 ? 0 : null };
    }
    case "Progress": {
      const base = prev ?? { downloadedBytes: 0, totalBytes: null, percent: null };
      const downloadedBytes = base.downloadedBytes + ev.data.chunkLength;
      const total = base.totalBytes;
      const percent = total !== null && total > 0 ? Math.min(100, Math.round((downloadedBytes / total) * 100)) : null;
      return { downloadedBytes, totalBytes: total, percent };
    }
    case "Finished": {
      const base = prev ?? { downloadedBytes: 0, totalBytes: null, percent: null };
      return { ...base, percent: 100 };
    }
  }
}

export type UpdateStatus = "idle" | "checking" | "up_to_date" | "available" | "installing" | "error" | "unsupported";

/** What the progress corner of the update box shows while installing. */
export function progressLabel(progress: UpdateProgress | null, formatBytes: (n: number) => string): string {
  if (progress?.percent != null) return `${progress.percent}%`;
  if (progress) return formatBytes(progress.downloadedBytes);
  return "…";
}

/** The bar's fill in percent: 15 while the share is unknown. */
export function progressBarPercent(progress: UpdateProgress | null): number {
  return progress?.percent ?? 15;
}

/** Release notes cut after three lines, line breaks kept. */
export function releaseNotesPreview(notes: string | null | undefined): string {
  if (!notes) return "";
  return notes.split(/\r?\n/).slice(0, 3).join("\n");
}

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const APP_VERSION = "0.2.1";

/**
 * A progress event as it arrives from the shell: either the event itself or
 * wrapped as a listener message {event: name, id, payload}. Anything else is
 * not a download event.
 */
export function toDownloadEvent(message: unknown): DownloadEvent | null {
  let v: unknown = message;
  const wrapped = v as { event?: unknown; payload?: unknown } | null;
  if (wrapped && typeof wrapped === "object" && "payload" in wrapped && typeof wrapped.event === "string") {
    const name = wrapped.event;
    if (name !== "Started" && name !== "Progress" && name !== "Finished") v = wrapped.payload;
  }
  if (!v || typeof v !== "object") return null;
  const e = v as { event?: unknown; data?: { contentLength?: unknown; chunkLength?: unknown } };
  switch (e.event) {
    case "Started": {
      const len = e.data?.contentLength;
      return { event: "Started", data: { contentLength: typeof len === "number" ? len : null } };
    }
    case "Progress": {
      const n = e.data?.chunkLength;
      return typeof n === "number" ? { event: "Progress", data: { chunkLength: n } } : null;
    }
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}
