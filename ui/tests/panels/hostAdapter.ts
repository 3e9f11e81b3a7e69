// Starts the front end's test host: the built page with the bridge injected,
// program commands answered by the real back end through the IPC harness.
import path from "node:path";
import { fileURLToPath } from "node:url";

export interface RunningHost {
  url: string;
  close(): Promise<void>;
}

interface HostModule {
  startHost(options: { dataDir?: string; launchArgs?: string[]; bridge?: boolean }): Promise<RunningHost>;
}

const serverPath = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../host/server.mjs");

export async function startHost(opts: { dataDir: string; env?: Record<string, string>; bridge?: boolean }): Promise<RunningHost> {
  // The harness inherits this process's environment (the Trash folder, for one).
  for (const [k, v] of Object.entries(opts.env ?? {})) process.env[k] = v;
  const mod = (await import(/* @vite-ignore */ serverPath)) as HostModule;
  return mod.startHost({ dataDir: opts.dataDir, bridge: opts.bridge ?? true });
}
