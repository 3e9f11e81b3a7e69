/** The text after the last slash or backslash. */
export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

/** Proposed output name: report.pdf + "meta" gives report_meta.pdf. */
export function suffixedFileName(fileName: string, suffix: string, ext = "pdf"): string {
  const name = baseName(fileName);
  const dot = name.lastIndexOf(".");
  const stem = name === "" ? "document" : dot > 0 ? name.slice(0, dot) : name;
  return `${stem}_${suffix}.${ext}`;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return "0 B";
  if (n < 1024) return `${Math.round(n)} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

export function formatPageSizeMm(width: number, height: number): string {
  return `${width.toFixed(1)} × ${height.toFixed(1)} mm`;
}

export function shortenHash(text: string, head = 12, tail = 8): string {
  const chars = Array.from(text);
  if (chars.length <= head + tail + 3) return text;
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}
