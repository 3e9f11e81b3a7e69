// Named moments of opening a document, as User Timing marks ("lumadoc:<name>"). A benchmark
// reads them; nothing in the page does. Each name keeps only its latest mark, so the
// buffer stays constant however long the page runs.
export type MarkName = "app-start" | "open" | "facts" | "bytes" | "renderer-ready" | "page-drawn" | "text-ready";

export function mark(name: MarkName): void {
  try {
    const full = `lumadoc:${name}`;
    performance.clearMarks(full);
    performance.mark(full);
  } catch {
    // no User Timing: nothing to record
  }
}
