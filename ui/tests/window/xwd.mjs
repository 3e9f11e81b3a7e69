// Reads an X window dump (xwd -root), counts pixels near a colour and writes the
// picture as PNG. Used by the real-window smoke test:
//   node xwd.mjs SHOT.xwd RRGGBB MIN_COUNT OUT.png   -> exit 0 when at least MIN_COUNT pixels match
import { readFileSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

export function readXwd(buf) {
  const u32 = (i) => buf.readUInt32BE(i * 4);
  const headerSize = u32(0);
  const width = u32(4);
  const height = u32(5);
  const byteOrder = u32(7);
  const bitsPerPixel = u32(11);
  const bytesPerLine = u32(12);
  const masks = [u32(14), u32(15), u32(16)];
  const ncolors = u32(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`unsupported ${bitsPerPixel} bits per pixel`);
  const shift = (m) => (m ? 31 - Math.clz32(m & -m) : 0);
  const shifts = masks.map(shift);
  const start = headerSize + ncolors * 12;
  const rgb = Buffer.alloc(width * height * 3);
  const step = bitsPerPixel / 8;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * step;
      const v = step === 4 ? (byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at)) : byteOrder === 0 ? buf.readUIntLE(at, 3) : buf.readUIntBE(at, 3);
      const o = (y * width + x) * 3;
      for (let c = 0; c < 3; c++) rgb[o + c] = ((v & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  return { width, height, rgb };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (b) => {
  let c = 0xffffffff;
  for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};

export function pngOf({ width, height, rgb }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export function countNear({ rgb }, hex, tolerance = 8) {
  const want = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  let n = 0;
  for (let i = 0; i < rgb.length; i += 3) {
    if (Math.abs(rgb[i] - want[0]) <= tolerance && Math.abs(rgb[i + 1] - want[1]) <= tolerance && Math.abs(rgb[i + 2] - want[2]) <= tolerance) n++;
  }
  return n;
}

if (process.argv[1] && process.argv[1].endsWith("xwd.mjs")) {
  const [shot, hex, min, out] = process.argv.slice(2);
  try {
    const img = readXwd(readFileSync(shot));
    const n = countNear(img, hex);
    if (out) writeFileSync(out, pngOf(img));
    console.log(`${n} pixels near #${hex}`);
    process.exit(n >= Number(min) ? 0 : 1);
  } catch (e) {
    console.log(String(e));
    process.exit(2);
  }
}
