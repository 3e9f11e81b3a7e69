import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { NoticeToast, type Notice } from "./NoticeToast";

const render = (notice: Notice | null) =>
  renderToStaticMarkup(<NoticeToast notice={notice} onClose={() => {}} onOpenResult={() => {}} onReveal={() => {}} />);

describe("NoticeToast", () => {
  it.each([
    ["/out/OUT.PDF", true, true],
    ["/out/out.md", false, true],
    ["", false, false],
    [null, false, false],
  ])("output %j: open result %s, reveal %s", (outputPath, open, reveal) => {
    const html = render({ kind: "success", text: "Saved", outputPath });
    expect(html.includes("打开结果")).toBe(open);
    expect(html.includes('aria-label="所在目录"')).toBe(reveal);
    expect(html).toContain("Saved");
  });
  it("draws each kind in its colours and nothing without a notice", () => {
    expect(render({ kind: "success", text: "a" })).toContain("emerald");
    expect(render({ kind: "error", text: "a" })).toContain("rose");
    expect(render({ kind: "error", text: "a" })).toContain('role="alert"');
    expect(render({ kind: "info", text: "a" })).toContain("slate");
    expect(render(null)).toBe("");
  });
});
