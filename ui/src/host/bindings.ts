// The page's typed wrapper over the bridge object that the shell's user script installs as
// window.__LUMADOC_BRIDGE__ before the page's own scripts run. Desktop mode = the object exists.
//
// Calls travel as POST /__lumadoc_ipc/<command> on our own origin: a JSON reply resolves the
// call, raw bytes resolve as an ArrayBuffer, a rejection carries a SerializedError
// {code, message} (program commands) or a string (the shell's own refusals).

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface LumadocBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  __emit(event: string, payload: unknown): number;
}

declare global {
  interface Window {
    __LUMADOC_BRIDGE__?: LumadocBridge;
  }
}

export const OPEN_PATHS_EVENT = "lumadoc://open-paths";
export const DRAG_DROP_EVENT = "lumadoc://drag-drop";
export const UPDATER_PROGRESS_EVENT = "lumadoc://updater-progress";

function bridge(): LumadocBridge {
  const b = typeof window === "undefined" ? undefined : window.__LUMADOC_BRIDGE__;
  if (!b) throw new Error("The desktop bridge is not available.");
  return b;
}

export function hasDesktopBridge(): boolean {
  return typeof window !== "undefined" && typeof window.__LUMADOC_BRIDGE__?.invoke === "function";
}

/** Calls a command with a JSON argument object, or with raw bytes as the body. */
export function invoke<T>(cmd: string, args: Record<string, unknown> | ArrayBuffer | Uint8Array = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** Calls a command that answers raw bytes. */
export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const value = await bridge().invoke(cmd, args);
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error(`Command ${cmd} did not answer bytes`);
}

/**
 * Subscribes to an event from the back end; the callback gets the payload. Events sent before
 * the first subscription are held by the bridge and delivered now. Resolves to the unlisten function.
 */
export function listen<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  return bridge().listen(event, (e) => {
    const isEvent = typeof e === "object" && e !== null && !Array.isArray(e) && "payload" in e && "event" in e;
    cb((isEvent ? (e as BridgeEvent).payload : e) as T);
  });
}

// ---- native file drags ------------------------------------------------------------------

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; paths: string[]; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave"; paths: string[] };

/** Files dragged from the desktop onto the window (the page's own drop handler never sees them). */
export function onDragDropEvent(cb: (event: DragDropEvent) => void): Promise<() => void> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, cb);
}

/** Paths handed over by a second launch or by the desktop. */
export function onOpenPaths(cb: (paths: string[]) => void): Promise<() => void> {
  return listen<string[]>(OPEN_PATHS_EVENT, cb);
}

// ---- dialogs ----------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Open dialog: a path, a list of paths (multiple), or null when cancelled. */
export function dialogOpen(options: {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { multiple: false, directory: false, ...options });
}

/** Save dialog: the chosen path (with the filter's extension when none was typed), or null. */
export function dialogSave(options: { defaultPath?: string; filters?: DialogFilter[]; title?: string }): Promise<string | null> {
  return invoke("plugin:dialog|save", options);
}

/** Message dialog; with a cancelLabel it asks OK/Cancel. Resolves true for OK. */
export function dialogMessage(options: {
  message: string;
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}): Promise<boolean> {
  return invoke("plugin:dialog|message", options);
}

export function dialogConfirm(message: string, options: { title?: string; kind?: "info" | "warning" | "error"; okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
  return dialogMessage({ message, cancelLabel: "Cancel", ...options });
}

// ---- opener -----------------------------------------------------------------------------

/** Opens an http, https, mailto or tel URL with the desktop's handler. */
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

/** Shows the file in the file manager (or opens its folder). */
export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

// ---- updater ----------------------------------------------------------------------------

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/** An update found by a check; it holds a resource in the shell until closed. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;

  constructor(r: UpdateRecord) {
    this.rid = r.rid;
    this.currentVersion = r.currentVersion;
    this.version = r.version;
    this.date = r.date;
    this.body = r.body;
    this.rawJson = r.rawJson;
  }

  /** Downloads, verifies the signature and installs; progress events arrive in order. */
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const unlisten = onEvent
      ? await listen<DownloadEvent & { rid: number }>(UPDATER_PROGRESS_EVENT, (e) => {
          if (e.rid === this.rid) onEvent(e);
        })
      : undefined;
    try {
      await invoke("plugin:updater|download_and_install", { rid: this.rid });
    } finally {
      unlisten?.();
    }
  }

  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

let lastUpdate: Update | null = null;

/** Checks the update server (15 s by default); resolves to the update or null when up to date. */
export async function check(options: { timeout?: number } = {}): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>("plugin:updater|check", { timeout: options.timeout ?? 15000 });
  lastUpdate = record ? new Update(record) : null;
  return lastUpdate;
}

export function updaterCheck<T = Update | null>(options: { timeout?: number } = {}): Promise<T> {
  return check(options) as Promise<T>;
}

/** Installs the given update, or the one the last check found. */
export async function updaterDownloadAndInstall(
  update?: Update | null,
  onEvent?: (e: DownloadEvent) => void,
): Promise<void> {
  const target = update ?? lastUpdate;
  if (!target) throw new Error("No update to install: check for one first.");
  await target.downloadAndInstall(onEvent);
}

// ---- process ----------------------------------------------------------------------------

export function processRestart(): Promise<void> {
  return invoke("plugin:process|restart", {});
}

export function processExit(code = 0): Promise<void> {
  return invoke("plugin:process|exit", { code });
}

export const relaunch = processRestart;
export const exit = processExit;

// ---- application ------------------------------------------------------------------------

export function getVersion(): Promise<string> {
  return invoke("plugin:app|version", {});
}
