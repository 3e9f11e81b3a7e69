import { describe, expect, it } from "vitest";
import { progressBarPercent, progressLabel, progressReducer, releaseNotesPreview, toDownloadEvent, type DownloadEvent, type UpdateProgress } from "./updaterState";

const run = (events: DownloadEvent[]) => {
  const seen: UpdateProgress[] = [];
  let p: UpdateProgress | null = null;
  for (const e of events) {
    p = progressReducer(p, e);
    seen.push(p);
  }
  return seen;
};

const fmt = (n: number) => `${n} bytes`;

describe("updater progress", () => {
  it("with a content length: 0 %, then rounded shares, then 100 %", () => {
    const seen = run([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 334 } },
      { event: "Finished" },
    ]);
    expect(seen.map((p) => p.percent)).toEqual([0, 33, 67, 100, 100]);
    expect(seen[3]!).toEqual({ downloadedBytes: 1000, totalBytes: 1000, percent: 100 });
    expect(progressLabel(seen[1]!, fmt)).toBe("33%");
  });

  it("without a content length: bytes shown and a 15 % bar until finished", () => {
    const seen = run([
      { event: "Started", data: {} },
      { event: "Progress", data: { chunkLength: 1_000_000 } },
      { event: "Progress", data: { chunkLength: 572_864 } },
      { event: "Finished" },
    ]);
    expect(seen[2]!).toEqual({ downloadedBytes: 1_572_864, totalBytes: null, percent: null });
    expect(progressLabel(seen[2]!, fmt)).toBe("1572864 bytes");
    expect(progressBarPercent(seen[2]!)).toBe(15);
    expect(seen[3]!.percent).toBe(100);
    expect(progressBarPercent(seen[3]!)).toBe(100);
  });

  it("a zero content length counts as unknown and a share never passes 100", () => {
    expect(progressReducer(null, { event: "Started", data: { contentLength: 0 } }).percent).toBeNull();
    const over = run([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 25 } },
    ]);
    expect(over[1]!.percent).toBe(100);
  });

  it("no progress yet shows an ellipsis", () => {
    expect(progressLabel(null, fmt)).toBe("…");
    expect(progressBarPercent(null)).toBe(15);
  });

  it("release notes show their first three lines", () => {
    const notes = Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join("\n");
    expect(releaseNotesPreview(notes)).toBe("line 1\nline 2\nline 3");
    expect(releaseNotesPreview(null)).toBe("");
  });
});

describe("progress events from the shell", () => {
  it.each<[unknown, DownloadEvent | null]>([
    [{ event: "Started", data: { contentLength: 10 }, rid: 1 }, { event: "Started", data: { contentLength: 10 } }],
    [{ event: "Started", data: { contentLength: null } }, { event: "Started", data: { contentLength: null } }],
    [{ event: "lumadoc://updater-progress", id: 3, payload: { event: "Progress", data: { chunkLength: 5 } } }, { event: "Progress", data: { chunkLength: 5 } }],
    [{ event: "Finished", rid: 2 }, { event: "Finished" }],
    [{ event: "Progress", data: {} }, null],
    ["Started", null],
    [null, null],
  ])("%j", (message, ev) => expect(toDownloadEvent(message)).toEqual(ev));
});
