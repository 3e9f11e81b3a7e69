// The updater's state for the whole life of the page: the settings dialog
// only shows it, so a check or an installation goes on while it is closed.
import { progressReducer, UPDATE_CHECK_TIMEOUT_MS, type DownloadEvent, type UpdateProgress, type UpdateStatus } from "./updaterState";

export interface FoundUpdateLike {
  version: string;
  body?: string | null;
}

export interface UpdaterService<U extends FoundUpdateLike = FoundUpdateLike> {
  isDesktop(): boolean;
  distributionChannel(): Promise<string>;
  check(timeoutMs: number): Promise<U | null>;
  downloadAndInstall(update: U, onEvent: (ev: DownloadEvent) => void): Promise<void>;
  close(update: U): Promise<void>;
  restart(): Promise<void>;
}

export interface UpdaterSnapshot {
  status: UpdateStatus;
  update: FoundUpdateLike | null;
  progress: UpdateProgress | null;
  error: string | null;
}

export function failureMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message;
  return String(e);
}

export class UpdaterController<U extends FoundUpdateLike = FoundUpdateLike> {
  private snap: UpdaterSnapshot = { status: "idle", update: null, progress: null, error: null };
  private held: U | null = null;
  private listeners = new Set<() => void>();

  constructor(private service: UpdaterService<U>, private timeoutMs = UPDATE_CHECK_TIMEOUT_MS) {}

  snapshot = (): UpdaterSnapshot => this.snap;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<UpdaterSnapshot>) {
    this.snap = { ...this.snap, ...patch };
    for (const fn of this.listeners) fn();
  }

  private busy(): boolean {
    return this.snap.status === "checking" || this.snap.status === "installing";
  }

  private async offered(): Promise<boolean> {
    if (!this.service.isDesktop()) return false;
    try {
      return (await this.service.distributionChannel()) !== "mas";
    } catch {
      return true; // a failed query does not stop the check
    }
  }

  private dropHeld() {
    const h = this.held;
    this.held = null;
    if (h) this.service.close(h).catch(() => undefined);
  }

  async check(): Promise<void> {
    if (this.busy()) return;
    if (!this.service.isDesktop()) {
      this.set({ status: "unsupported" });
      return;
    }
    this.set({ status: "checking", error: null, progress: null, update: null });
    this.dropHeld();
    try {
      if (!(await this.offered())) {
        this.set({ status: "unsupported" });
        return;
      }
      const found = await this.checkForUpdate();
      if (found) {
        this.held = found;
        this.set({ status: "available", update: found });
      } else {
        this.set({ status: "up_to_date" });
      }
    } catch (e) {
      this.set({ status: "error", error: failureMessage(e) });
    }
  }

  private async checkForUpdate(): Promise<U | null> {
    // The channel is asked once more here, as the service itself would.
    if (!(await this.offered())) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`Update check timed out after ${this.timeoutMs / 1000} s`)), this.timeoutMs);
    });
    try {
      return await Promise.race([this.service.check(this.timeoutMs), timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  async install(): Promise<void> {
    const update = this.held;
    if (!update || this.busy()) return;
    this.set({ status: "installing", error: null });
    try {
      await this.service.downloadAndInstall(update, (ev) => this.set({ progress: progressReducer(this.snap.progress, ev) }));
      await this.service.restart();
    } catch (e) {
      this.set({ status: "error", error: failureMessage(e) });
    }
  }

  dispose() {
    this.dropHeld();
  }
}
