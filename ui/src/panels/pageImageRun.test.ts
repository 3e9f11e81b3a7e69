import { describe, expect, it, vi } from "vitest";
import { exportPageImages, type RenderDocument, type RenderPage } from "./pageImageRun";

// A canvas stand-in that records its sizes and encodes to a tagged blob.
function fakeCanvas(opts: { noContext?: boolean; emptyBlob?: boolean } = {}) {
  const sizes: Array<[number, number]> = [];
  const fills: string[] = [];
  const canvas = {
    _w: 0,
    _h: 0,
    get width() {
      return this._w;
    },
    set width(v: number) {
      this._w = v;
    },
    get height() {
      return this._h;
    },
    set height(v: number) {
      this._h = v;
      sizes.push([this._w, v]);
    },
    getContext: () =>
      opts.noContext
        ? null
        : {
            set fillStyle(v: string) {
              fills.push(v);
            },
            fillRect: () => undefined,
          },
    toBlob(cb: (b: Blob | null) => void, mime: string, quality?: number) {
      cb(opts.emptyBlob ? null : new Blob([`${mime}|${quality ?? "-"}|${this._w}x${this._h}`]));
    },
  };
  return { canvas: canvas as unknown as HTMLCanvasElement, sizes, fills };
}

function fakeDoc(failOn?: number) {
  const cleaned: number[] = [];
  const doc: RenderDocument = {
    async getPage(n: number): Promise<RenderPage> {
      return {
        getViewport: ({ scale }) => ({ width: 595.28 * scale, height: 841.89 * scale }),
        render: () => ({ promise: n === failOn ? Promise.reject(new Error(`draw failed on ${n}`)) : Promise.resolve() }),
        cleanup: () => cleaned.push(n),
      };
    },
  };
  return { doc, cleaned };
}

const settings = { pages: [1, 2, 4, 5], prefix: "r", pageCount: 12, format: "png" as const, qualityPercent: 90, dpi: 300 };

describe("page-image export loop", () => {
  it("names, sizes and encodes every page, then frees the canvas", async () => {
    const { doc, cleaned } = fakeDoc();
    const { canvas, sizes, fills } = fakeCanvas();
    const saved: Array<[string, string]> = [];
    const progress: string[] = [];
    const out = await exportPageImages(doc, settings, {
      createCanvas: () => canvas,
      save: async (name, bytes) => {
        saved.push([name, new TextDecoder().decode(bytes)]);
        return `/out/${name}`;
      },
      cancelled: () => false,
      onProgress: (c, t) => progress.push(`${c}/${t}`),
    });
    expect(out.saved).toEqual(["/out/r_p001.png", "/out/r_p002.png", "/out/r_p004.png", "/out/r_p005.png"]);
    expect(saved[0]?.[1]).toBe("image/png|-|2480x3508");
    expect(out.totalBytes).toBe(saved.reduce((n, [, s]) => n + s.length, 0));
    expect(progress).toEqual(["1/4", "2/4", "3/4", "4/4"]);
    expect(fills).toEqual(["#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"]);
    expect(cleaned).toEqual([1, 2, 4, 5]);
    expect(sizes.at(-1)).toEqual([0, 0]);
  });

  it("JPEG at quality 60 asks the encoder for 0.6 and names .jpg", async () => {
    const { doc } = fakeDoc();
    const { canvas } = fakeCanvas();
    const saved: string[] = [];
    await exportPageImages(doc, { ...settings, pages: [3], format: "jpeg", qualityPercent: 60, dpi: 150 }, {
      createCanvas: () => canvas,
      save: async (name, bytes) => {
        saved.push(`${name} ${new TextDecoder().decode(bytes)}`);
        return name;
      },
      cancelled: () => false,
      onProgress: () => undefined,
    });
    expect(saved).toEqual(["r_p003.jpg image/jpeg|0.6|1240x1754"]);
  });

  it("a cancel during page 3 of 10 keeps pages 1 to 3", async () => {
    const { doc } = fakeDoc();
    const { canvas } = fakeCanvas();
    let current = 0;
    const out = await exportPageImages(doc, { ...settings, pages: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }, {
      createCanvas: () => canvas,
      save: async (name) => name,
      cancelled: () => current >= 3,
      onProgress: (c) => (current = c),
    });
    expect(out.saved).toHaveLength(3);
  });

  it("a failure on page 4 leaves pages 1 to 3 written and is thrown", async () => {
    const { doc, cleaned } = fakeDoc(4);
    const { canvas, sizes } = fakeCanvas();
    const save = vi.fn(async (name: string) => name);
    await expect(
      exportPageImages(doc, { ...settings, pages: [1, 2, 3, 4, 5] }, { createCanvas: () => canvas, save, cancelled: () => false, onProgress: () => undefined }),
    ).rejects.toThrow("draw failed on 4");
    expect(save.mock.calls.map((c) => c[0])).toEqual(["r_p001.png", "r_p002.png", "r_p003.png"]);
    expect(cleaned).toEqual([1, 2, 3, 4]);
    expect(sizes.at(-1)).toEqual([0, 0]);
  });

  it.each([
    [{ noContext: true }, "Failed to acquire 2D canvas context"],
    [{ emptyBlob: true }, "Canvas encoding returned an empty blob"],
  ])("refuses with %j", async (opts, message) => {
    const { doc } = fakeDoc();
    const { canvas } = fakeCanvas(opts);
    const save = vi.fn(async (name: string) => name);
    await expect(exportPageImages(doc, settings, { createCanvas: () => canvas, save, cancelled: () => false, onProgress: () => undefined })).rejects.toThrow(
      message,
    );
    expect(save).not.toHaveBeenCalled();
  });

  it("a save refusal ends the run at that page", async () => {
    const { doc } = fakeDoc();
    const { canvas } = fakeCanvas();
    const refusal = { code: "INVALID_ARGUMENT", message: "Invalid argument: Unsafe or invalid image file name" };
    await expect(
      exportPageImages(doc, settings, {
        createCanvas: () => canvas,
        save: () => Promise.reject(refusal),
        cancelled: () => false,
        onProgress: () => undefined,
      }),
    ).rejects.toBe(refusal);
  });

  it("refuses a page too large for a canvas before drawing it", async () => {
    const doc: RenderDocument = {
      getPage: async () => ({
        getViewport: ({ scale }) => ({ width: 14400 * scale, height: 14400 * scale }),
        render: () => ({ promise: Promise.resolve() }),
        cleanup: () => undefined,
      }),
    };
    const { canvas } = fakeCanvas();
    await expect(
      exportPageImages(doc, { ...settings, pages: [1] }, { createCanvas: () => canvas, save: async (n) => n, cancelled: () => false, onProgress: () => undefined }),
    ).rejects.toThrow("too large");
  });
});
