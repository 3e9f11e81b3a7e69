import { describe, expect, it, vi } from "vitest";
import { UpdaterController, type UpdaterService } from "./updaterController";
import type { DownloadEvent } from "./updaterState";

interface U {
  version: string;
  body?: string | null;
}

function service(over: Partial<UpdaterService<U>> = {}): UpdaterService<U> & { closed: U[]; restarted: number } {
  const s = {
    closed: [] as U[],
    restarted: 0,
    isDesktop: () => true,
    distributionChannel: async () => "direct",
    check: async (): Promise<U | null> => ({ version: "0.3.0", body: "a\nb\nc\nd" }),
    downloadAndInstall: async (_u: U, on: (e: DownloadEvent) => void) => {
      on({ event: "Started", data: { contentLength: 1000 } });
      on({ event: "Progress", data: { chunkLength: 500 } });
      on({ event: "Finished" });
    },
    close: async (u: U) => {
      s.closed.push(u);
    },
    restart: async () => {
      s.restarted++;
    },
    ...over,
  };
  return s;
}

describe("updater states", () => {
  it("outside desktop mode a check ends in unsupported", async () => {
    const c = new UpdaterController(service({ isDesktop: () => false }));
    await c.check();
    expect(c.snapshot().status).toBe("unsupported");
  });

  it("the channel mas switches the updater off", async () => {
    const check = vi.fn();
    const c = new UpdaterController(service({ distributionChannel: async () => "mas", check }));
    await c.check();
    expect(c.snapshot().status).toBe("unsupported");
    expect(check).not.toHaveBeenCalled();
  });

  it("a failed channel query does not stop the check", async () => {
    const c = new UpdaterController(service({ distributionChannel: () => Promise.reject(new Error("no")) }));
    await c.check();
    expect(c.snapshot()).toMatchObject({ status: "available", update: { version: "0.3.0" } });
  });

  it("no update gives up_to_date; a failure gives its message", async () => {
    const none = new UpdaterController(service({ check: async () => null }));
    await none.check();
    expect(none.snapshot().status).toBe("up_to_date");
    const bad = new UpdaterController(service({ check: () => Promise.reject("network down") }));
    await bad.check();
    expect(bad.snapshot()).toMatchObject({ status: "error", error: "network down" });
  });

  it("a check that outlasts the timeout ends in error", async () => {
    vi.useFakeTimers();
    try {
      const c = new UpdaterController(service({ check: () => new Promise<U | null>(() => undefined) }), 15_000);
      const run = c.check();
      expect(c.snapshot().status).toBe("checking");
      await vi.advanceTimersByTimeAsync(15_000);
      await run;
      expect(c.snapshot().status).toBe("error");
      expect(c.snapshot().error).toMatch(/timed out/);
    } finally {
      vi.useRealTimers();
    }
  });

  it("install shows progress, then restarts; a new check closes the held update", async () => {
    const s = service();
    const c = new UpdaterController(s);
    await c.check();
    const seen: Array<number | null> = [];
    c.subscribe(() => seen.push(c.snapshot().progress?.percent ?? null));
    await c.install();
    expect(seen.slice(1)).toEqual([0, 50, 100]);
    expect(s.restarted).toBe(1);

    const s2 = service();
    const c2 = new UpdaterController(s2);
    await c2.check();
    await c2.check();
    expect(s2.closed).toHaveLength(1);
  });

  it("an install failure shows its message and keeps the update for a retry", async () => {
    const s = service({ downloadAndInstall: () => Promise.reject(new Error("bad signature")) });
    const c = new UpdaterController(s);
    await c.check();
    await c.install();
    expect(c.snapshot()).toMatchObject({ status: "error", error: "bad signature" });
    expect(s.restarted).toBe(0);
    expect(s.closed).toHaveLength(0);
  });

  it("a second check while one runs is ignored", async () => {
    let release: (u: U | null) => void = () => undefined;
    const check = vi.fn(() => new Promise<U | null>((r) => (release = r)));
    const c = new UpdaterController(service({ check }));
    const first = c.check();
    await vi.waitFor(() => expect(check).toHaveBeenCalled());
    await c.check();
    release(null);
    await first;
    expect(check).toHaveBeenCalledTimes(1);
  });
});
