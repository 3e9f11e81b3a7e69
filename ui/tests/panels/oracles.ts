// Outside tools that judge what the panels wrote.
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

/** qpdf --check: passes (exit 0, or 3 for warnings only) and names no error. */
export function qpdfCheck(path: string, password?: string): { ok: boolean; output: string } {
  const args = password !== undefined ? [`--password=${password}`, "--check", path] : ["--check", path];
  const r = spawnSync("qpdf", args, { encoding: "utf8" });
  const output = `${r.stdout}${r.stderr}`;
  return { ok: (r.status === 0 || r.status === 3) && !/error/i.test(r.stderr), output };
}

export function pdfInfo(path: string, password?: string): Record<string, string> {
  const args = password !== undefined ? ["-upw", password, path] : [path];
  const out = execFileSync("pdfinfo", args, { encoding: "utf8" });
  const info: Record<string, string> = {};
  for (const line of out.split("\n")) {
    const m = /^([^:]+):\s*(.*)$/.exec(line);
    if (m) info[m[1]!.trim()] = m[2]!.trim();
  }
  return info;
}

export function pdfPages(path: string, password?: string): number {
  return Number(pdfInfo(path, password)["Pages"]);
}

/** Text of each page, by pdftotext. */
export function pdfPageTexts(path: string): string[] {
  const n = pdfPages(path);
  const texts: string[] = [];
  for (let p = 1; p <= n; p++) {
    texts.push(execFileSync("pdftotext", ["-raw", "-f", String(p), "-l", String(p), path, "-"], { encoding: "utf8" }).trim());
  }
  return texts;
}

export interface ImageFacts {
  format: "png" | "jpeg" | "unknown";
  width: number;
  height: number;
}

/** Format by signature and pixel size from the PNG IHDR or the JPEG SOF marker. */
export function imageFacts(path: string): ImageFacts {
  const b = readFileSync(path);
  if (b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return { format: "png", width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
  }
  if (b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) {
        i++;
        continue;
      }
      const marker = b[i + 1]!;
      const len = b.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { format: "jpeg", height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
      }
      i += 2 + len;
    }
    return { format: "jpeg", width: 0, height: 0 };
  }
  return { format: "unknown", width: 0, height: 0 };
}

function crc32(buf: Buffer): number {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** An RGBA PNG of one colour, half transparent in its right half. */
export function makePng(width: number, height: number, rgb: [number, number, number] = [200, 20, 60]): Buffer {
  const rows: Buffer[] = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 4);
    for (let x = 0; x < width; x++) {
      row.set([rgb[0], rgb[1], rgb[2], x < width / 2 ? 255 : 128], 1 + x * 4);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** An encrypted copy made by qpdf itself (RC4-128, so our reader sees the standard handler). */
export function encryptWithQpdf(input: string, output: string, user: string, owner: string): void {
  execFileSync("qpdf", ["--allow-weak-crypto", "--encrypt", user, owner, "128", "--use-aes=n", "--", input, output]);
}
