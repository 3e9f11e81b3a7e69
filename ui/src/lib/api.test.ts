import { afterEach, describe, expect, it } from "vitest";
import {
  DESKTOP_ONLY_MESSAGE,
  getSettings,
  inspectPdfDocument,
  pickPdfFiles,
  pickSavePath,
  readPdfBytes,
  readStoredSettings,
  saveSettings,
  SETTINGS_STORAGE_KEY,
  takeLaunchPaths,
} from "./api";
import { DEFAULT_SETTINGS } from "./types";

type Store = { getItem(k: string): string | null; setItem(k: string, v: string): void };

function withStorage(store: Store | (() => never)) {
  const localStorage = typeof store === "function" ? undefined : store;
  Object.defineProperty(globalThis, "window", {
    configurable: true,
    value: typeof store === "function" ? { get localStorage(): Store { return store(); } } : { localStorage },
  });
}

function memory(initial?: string): Store & { data: Map<string, string> } {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(SETTINGS_STORAGE_KEY, initial);
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("browser preview settings", () => {
  it.each<[string, string | undefined, object]>([
    ["nothing stored", undefined, DEFAULT_SETTINGS],
    ["not JSON", "{theme:", DEFAULT_SETTINGS],
    ["an array", "[1,2]", DEFAULT_SETTINGS],
    ["a number", "3", DEFAULT_SETTINGS],
    ["some keys", '{"theme":"dark","defaultZoom":1.5}', { ...DEFAULT_SETTINGS, theme: "dark", defaultZoom: 1.5 }],
  ])("%s", (_name, stored, expected) => {
    withStorage(memory(stored));
    expect(readStoredSettings()).toEqual(expected);
  });

  it("gives the defaults when storage cannot be read", () => {
    withStorage(() => {
      throw new Error("denied");
    });
    expect(readStoredSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("stores the whole record and answers it, and ignores a failed write", async () => {
    const store = memory();
    withStorage(store);
    const next = { ...DEFAULT_SETTINGS, language: "en" };
    expect(await saveSettings(next)).toEqual(next);
    expect(JSON.parse(store.data.get(SETTINGS_STORAGE_KEY)!)).toEqual(next);
    expect(await getSettings()).toEqual(next);
    store.setItem = () => {
      throw new Error("quota");
    };
    await expect(saveSettings(DEFAULT_SETTINGS)).resolves.toEqual(DEFAULT_SETTINGS);
  });

  it("refuses file commands and answers dialogs with nothing", async () => {
    withStorage(memory());
    await expect(inspectPdfDocument("/a.pdf")).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    await expect(readPdfBytes("/a.pdf")).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    expect(await takeLaunchPaths()).toEqual([]);
    expect(await pickPdfFiles()).toEqual([]);
    expect(await pickSavePath("x.pdf", "pdf")).toBeNull();
  });
});
