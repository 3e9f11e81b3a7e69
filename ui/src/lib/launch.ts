// The launch sequence's calls, started as soon as the page's script runs instead of after
// React's first commit (which, with the first layout and paint, takes a few hundred
// milliseconds): get_settings, then take_launch_paths, then the opening calls of the first
// launch path. The state hook takes them over when it mounts; their answers are applied there,
// in the launch sequence's order.
import { getSettings, takeLaunchPaths } from "./api";
import { discardOpenCalls, startOpenCalls, type OpenCalls } from "./openCalls";
import { prewarmRenderer } from "./pdf";
import type { AppSettings } from "./types";

export interface LaunchAnswers {
  settings: Promise<AppSettings>;
  /** Rejects when get_settings failed: the sequence ends there and takes no paths. */
  paths: Promise<string[]>;
}

let early: LaunchAnswers | null = null;
let prefetched: OpenCalls | null = null;

export function startEarlyLaunch(): void {
  if (early) return;
  const settings = getSettings();
  const paths = settings.then(() => takeLaunchPaths());
  paths.then(
    (list) => {
      const first = list[0];
      if (!first) return;
      prewarmRenderer();
      prefetched = startOpenCalls(first);
    },
    () => undefined,
  );
  early = { settings, paths };
}

/**
 * Resolves once the launch paths are known (and the first one's calls are on their way), or
 * after at most limitMs. The page's first render and paint keep the script thread busy for a
 * few hundred milliseconds, and the answer would wait behind them.
 */
export function launchPathsKnown(limitMs: number): Promise<void> {
  const paths = early?.paths;
  if (!paths) return Promise.resolve();
  // With a launch path, also until its bytes are with the renderer, which then parses them
  // in its worker while this thread renders and paints.
  const handedOver = paths.then(
    () => prefetched?.bytes,
    () => undefined,
  );
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    handedOver.then(done, done);
  });
}

/** The early launch's answers, once; null when there was none (or they were taken). */
export function takeEarlyLaunch(): LaunchAnswers | null {
  const e = early;
  early = null;
  return e;
}

/** For a page that went away during the launch: the launch path's calls, once started, are freed. */
export function abandonEarlyLaunch(answers: LaunchAnswers | null): void {
  const drop = () => {
    if (prefetched) discardOpenCalls(prefetched);
    prefetched = null;
  };
  if (answers) answers.paths.then(drop, drop);
  else drop();
}

/** The calls already started for path, once. Calls for another path are freed. */
export function takePrefetchedOpen(path: string): OpenCalls | null {
  const calls = prefetched;
  prefetched = null;
  if (calls && calls.path !== path) {
    discardOpenCalls(calls);
    return null;
  }
  return calls;
}
