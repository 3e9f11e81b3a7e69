// Typed wrapper over the bridge object that the shell's user script installs
// as window.__LUMADOC_BRIDGE__ before the page's own scripts run.

export interface LumadocBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  __emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __LUMADOC_BRIDGE__?: LumadocBridge;
  }
}

function bridge(): LumadocBridge {
  const b = typeof window === "undefined" ? undefined : window.__LUMADOC_BRIDGE__;
  if (!b) throw new Error("The desktop bridge is not available.");
  return b;
}

export function hasDesktopBridge(): boolean {
  return typeof window !== "undefined" && typeof window.__LUMADOC_BRIDGE__?.invoke === "function";
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
  const value = await bridge().invoke(cmd, args);
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error(`Command ${cmd} did not answer bytes`);
}

/** The bridge hands handlers {event, id, payload}; callers get the payload. */
export function listen<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  return bridge().listen(event, (e) => {
    const isEvent = typeof e === "object" && e !== null && !Array.isArray(e) && "payload" in e && "event" in e;
    cb((isEvent ? (e as { payload: unknown }).payload : e) as T);
  });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function dialogOpen(options: {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { multiple: false, directory: false, ...options });
}

export function dialogSave(options: { defaultPath?: string; filters?: DialogFilter[]; title?: string }): Promise<string | null> {
  return invoke("plugin:dialog|save", options);
}

export function dialogMessage(options: {
  message: string;
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}): Promise<boolean> {
  return invoke("plugin:dialog|message", options);
}

export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

export function updaterCheck<T = unknown>(): Promise<T> {
  return invoke("plugin:updater|check", {});
}

export function updaterDownloadAndInstall(): Promise<void> {
  return invoke("plugin:updater|download_and_install", {});
}

export function processRestart(): Promise<void> {
  return invoke("plugin:process|restart", {});
}

export function processExit(code = 0): Promise<void> {
  return invoke("plugin:process|exit", { code });
}
