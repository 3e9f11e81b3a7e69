// Small hand-written PDFs for the browser tests: text pages (Helvetica), page
// rotation, page sizes and an outline.
import { writeFileSync } from "node:fs";

export interface PageSpec {
  text?: string[];
  width?: number;
  height?: number;
  rotate?: number;
}

export interface OutlineSpec {
  title: string;
  /** 1-based page, or a number destination kind "number" that cannot be resolved. */
  page?: number;
  pageAsNumber?: boolean;
  children?: OutlineSpec[];
}

const esc = (s: string) => s.replace(/\\/g, "\\\\").replace(/\(/g, "\\(").replace(/\)/g, "\\)");

export function makePdf(pages: PageSpec[], outline: OutlineSpec[] = []): Buffer {
  const objs: string[] = [];
  const add = (body: string) => {
    objs.push(body);
    return objs.length;
  };
  const catalog = add("");
  const pagesId = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const pageIds: number[] = [];
  for (const p of pages) {
    const w = p.width ?? 595;
    const h = p.height ?? 842;
    const lines = (p.text ?? []).map((line, i) => `BT /F1 ${i === 0 ? 28 : 14} Tf 60 ${h - 100 - i * 30} Td (${esc(line)}) Tj ET`);
    // a coloured band so a drawn page is never blank
    const content = `0.88 0.11 0.28 rg 40 ${h - 60} ${w - 80} 16 re f 0 0 0 rg ${lines.join(" ")}`;
    const stream = add(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`);
    pageIds.push(
      add(
        `<< /Type /Page /Parent ${pagesId} 0 R /MediaBox [0 0 ${w} ${h}] ${p.rotate ? `/Rotate ${p.rotate} ` : ""}/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`,
      ),
    );
  }
  objs[pagesId - 1] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pageIds.length} >>`;

  let outlineRef = "";
  if (outline.length > 0) {
    const root = add("");
    const build = (items: OutlineSpec[], parent: number): [number, number, number] => {
      const ids = items.map(() => add(""));
      let count = 0;
      items.forEach((item, i) => {
        const id = ids[i]!;
        const dest = item.page === undefined ? "" : item.pageAsNumber ? `/Dest [${item.page - 1} /Fit]` : `/Dest [${pageIds[item.page - 1]} 0 R /Fit]`;
        let kids = "";
        if (item.children?.length) {
          const [first, last, n] = build(item.children, id);
          kids = ` /First ${first} 0 R /Last ${last} 0 R /Count ${n}`;
          count += n;
        }
        const prev = i > 0 ? ` /Prev ${ids[i - 1]} 0 R` : "";
        const next = i < ids.length - 1 ? ` /Next ${ids[i + 1]} 0 R` : "";
        objs[id - 1] = `<< /Title (${esc(item.title)}) /Parent ${parent} 0 R ${dest}${prev}${next}${kids} >>`;
        count += 1;
      });
      return [ids[0]!, ids[ids.length - 1]!, count];
    };
    const [first, last, count] = build(outline, root);
    objs[root - 1] = `<< /Type /Outlines /First ${first} 0 R /Last ${last} 0 R /Count ${count} >>`;
    outlineRef = ` /Outlines ${root} 0 R`;
  }
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesId} 0 R${outlineRef} >>`;

  let out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  const offsets: number[] = [];
  objs.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

export function writePdf(path: string, pages: PageSpec[], outline: OutlineSpec[] = []): string {
  writeFileSync(path, makePdf(pages, outline));
  return path;
}
