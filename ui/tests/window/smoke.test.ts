// The real window under Xvfb: the application opens a PDF given on its command line
// and the screen shows the drawn page.
import { describe, expect, it } from "vitest";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { writePdf } from "../browser/pdfgen";
import { removeDir, screenshotDir, tempDir } from "../browser/helpers";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
const app = process.env.LUMADOC_APP ?? join(process.env.LUMADOC_BUILD_DIR ?? join(repo, "build"), "src/shell/lumadoc");
const has = (cmd: string) => spawnSync("sh", ["-c", `command -v ${cmd}`]).status === 0;
const ready = existsSync(app) && has("xvfb-run") && has("dbus-run-session") && has("xwd");

describe("real window", () => {
  it.skipIf(!ready)("draws the page of a PDF given on the command line", () => {
    const dir = tempDir("window");
    try {
      // a tall band of one colour that nothing else on the screen uses
      const pdf = writePdf(join(dir, "smoke.pdf"), [{ text: ["Smoke test page"], width: 595, height: 842 }]);
      mkdirSync(screenshotDir, { recursive: true });
      const png = join(screenshotDir, "window-smoke.png");
      const script = [
        `"$APP" "$PDF" >"$DIR/app.log" 2>&1 & app=$!`,
        `ok=1`,
        `for i in $(seq 1 40); do sleep 0.5; xwd -root -silent >"$DIR/shot.xwd" 2>/dev/null || continue;`,
        `  if node "$CHECK" "$DIR/shot.xwd" e01c47 4000 "$PNG"; then ok=0; break; fi; done`,
        `kill $app 2>/dev/null; wait $app 2>/dev/null; exit $ok`,
      ].join("\n");
      const env = {
        ...process.env,
        APP: app,
        PDF: pdf,
        DIR: dir,
        PNG: png,
        CHECK: join(here, "xwd.mjs"),
        HOME: join(dir, "home"),
        XDG_CONFIG_HOME: join(dir, "config"),
        XDG_STATE_HOME: join(dir, "state"),
        XDG_DATA_HOME: join(dir, "data"),
        XDG_CACHE_HOME: join(dir, "cache"),
        // The web process's GL helpers would otherwise go on filling a shader cache in the
        // folder while it is being removed.
        MESA_SHADER_CACHE_DISABLE: "true",
      };
      const run = () => {
        try {
          const out = execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", "sh", "-c", script], {
            env,
            encoding: "utf8",
            timeout: 60_000,
            stdio: ["ignore", "pipe", "pipe"],
          });
          return { status: 0, out };
        } catch (e) {
          const err = e as { status?: number; stdout?: string; stderr?: string };
          return { status: err.status ?? 1, out: `${err.stdout ?? ""}\n${err.stderr ?? ""}` };
        }
      };
      // xvfb-run -a can lose the race for a display number to another X server starting
      // at the same moment; one more try tells that apart from a page that never draws.
      let result = run();
      if (result.status !== 0) result = run();
      expect(result.status, result.out).toBe(0);
      expect(existsSync(png)).toBe(true);
    } finally {
      removeDir(dir);
    }
  }, 90_000);
});
