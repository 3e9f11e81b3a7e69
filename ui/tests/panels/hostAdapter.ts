// Starts the front end's test host (real assets, real back end over the IPC harness).
export interface RunningHost {
  url: string;
  close(): Promise<void>;
}

export async function startHost(_opts: { dataDir: string; env?: Record<string, string> }): Promise<RunningHost> {
  throw new Error("test host not wired yet");
}
