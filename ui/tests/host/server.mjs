// Test host for the browser tests: serves the built page (ui/dist) the way the
// shell does (same policy header, the bridge injected into index.html), hands
// program commands to the real dispatcher through lumadoc-ipc-harness, and
// answers the shell's own dialog and opener commands from a script the test sets.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "../..");
const repoRoot = resolve(uiRoot, "..");

export function findHarness() {
  const candidates = [
    process.env.LUMADOC_IPC_HARNESS,
    join(process.env.LUMADOC_BUILD_DIR ?? join(repoRoot, "build"), "tests/lumadoc-ipc-harness"),
    join(repoRoot, "build/tests/lumadoc-ipc-harness"),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`lumadoc-ipc-harness not found (tried ${candidates.join(", ")}); run scripts/build first or set LUMADOC_IPC_HARNESS`);
  return found;
}

export function bridgeSource() {
  const shell = process.env.LUMADOC_BRIDGE_JS ?? join(repoRoot, "src/shell/bridge.js");
  return readFileSync(existsSync(shell) ? shell : join(here, "bridge-standin.js"), "utf8");
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".bcmap": "application/octet-stream",
  ".json": "application/json",
};

function policy(scriptHashes) {
  const hashes = scriptHashes.map((h) => ` '${h}'`).join("");
  return [
    "default-src 'self'",
    `script-src 'self' blob:${hashes}`,
    "worker-src 'self' blob:",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' blob: data:",
    "media-src 'self' blob:",
    "frame-src 'self' blob:",
    "font-src 'self' data:",
    "connect-src 'self' blob: ipc: http://ipc.localhost",
    "object-src 'none'",
    "base-uri 'self'",
    "frame-ancestors 'none'",
  ].join("; ");
}

/**
 * Starts a host. options: { dataDir, launchArgs, dist, harness, bridge (false: no bridge) }.
 * Returns { url, calls, dialogs, setDelay, requests, close }.
 */
export async function startHost(options = {}) {
  const dist = options.dist ?? join(uiRoot, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error(`${dist}/index.html missing: run npm run build`);
  const bridge = bridgeSource();
  const bridgeHash = `sha256-${createHash("sha256").update(bridge, "utf8").digest("base64")}`;
  const csp = policy([bridgeHash]);
  // Without the bridge the page runs in browser preview mode.
  const page = readFileSync(join(dist, "index.html"), "utf8");
  const index = options.bridge === false ? page : page.replace("<head>", `<head>\n<script>${bridge}</script>`);

  const args = [];
  if (options.dataDir) args.push("--data-dir", options.dataDir);
  if (options.launchArgs) args.push("--launch-args", JSON.stringify(options.launchArgs));
  const child = spawn(options.harness ?? findHarness(), args, { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  let nextId = 1;
  let exited = null;
  child.on("exit", (code) => {
    exited = code;
    for (const { reject } of waiting.values()) reject(new Error(`harness exited with ${code}`));
    waiting.clear();
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      return;
    }
    const w = waiting.get(reply.id);
    if (!w) return;
    waiting.delete(reply.id);
    w.resolve(reply);
  });
  const dispatch = (cmd, body) =>
    new Promise((resolveReply, reject) => {
      // a delayed request can outlive close(): the harness has no input any more then
      if (exited !== null || child.stdin.writableEnded) return reject(new Error("harness is gone"));
      const id = nextId++;
      waiting.set(id, { resolve: resolveReply, reject });
      let request;
      try {
        const parsed = JSON.parse(body.toString("utf8"));
        request = { id, cmd, args: parsed };
      } catch {
        request = { id, cmd, rawBody: body.toString("base64") };
      }
      child.stdin.write(`${JSON.stringify(request)}\n`);
    });

  /** Every command the page sent, in order: {cmd, args}. */
  const calls = [];
  /** Every asset path the page asked for. */
  const assets = [];
  /** Scripted answers of the shell's dialogs: cmd -> list of answers, used first to last. */
  const dialogs = new Map();
  const delays = [];
  const overrides = new Map();

  const shellCommand = (cmd) => {
    if (cmd === "plugin:dialog|open" || cmd === "plugin:dialog|save") return dialogs.get(cmd)?.shift() ?? null;
    if (cmd === "plugin:dialog|message") return dialogs.get(cmd)?.shift() ?? false;
    return null;
  };

  const send = (res, status, type, body, extra = {}) => {
    res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", ...extra });
    res.end(body);
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://host");
    if (req.method === "POST" && url.pathname.startsWith("/__lumadoc_ipc/")) {
      const cmd = decodeURIComponent(url.pathname.slice("/__lumadoc_ipc/".length));
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", async () => {
        const body = Buffer.concat(chunks);
        let args = null;
        try {
          args = JSON.parse(body.toString("utf8"));
        } catch {
          args = null;
        }
        calls.push({ cmd, args });
        const rule = delays.find((d) => d.cmd === cmd && (!d.match || body.toString("utf8").includes(d.match)));
        if (rule) await new Promise((r) => setTimeout(r, rule.ms));
        const forced = overrides.get(cmd);
        if (forced) return send(res, forced.status, "application/json", JSON.stringify(forced.value));
        if (cmd.startsWith("plugin:")) {
          return send(res, 200, "application/json", JSON.stringify(shellCommand(cmd)));
        }
        try {
          const reply = await dispatch(cmd, body);
          if (reply.kind === "raw") return send(res, 200, "application/octet-stream", Buffer.from(reply.base64, "base64"));
          if (reply.kind === "json") return send(res, 200, "application/json", JSON.stringify(reply.value));
          return send(res, 400, "application/json", JSON.stringify(reply.value));
        } catch (e) {
          return send(res, 500, "application/json", JSON.stringify(String(e)));
        }
      });
      return;
    }
    if (req.method !== "GET" && req.method !== "HEAD") return send(res, 405, "text/plain", "method not allowed");
    let path = decodeURIComponent(url.pathname).replace(/\/$/, "");
    assets.push(path);
    if (path === "" || path === "/index" || path === "/index.html") path = "/index.html";
    const file = normalize(join(dist, path));
    const inside = file.startsWith(dist + "/");
    if (path !== "/index.html" && inside && existsSync(file) && statSync(file).isFile()) {
      return send(res, 200, MIME[extname(file)] ?? "application/octet-stream", readFileSync(file));
    }
    // Like the shell: anything unknown answers the page.
    return send(res, 200, MIME[".html"], index, { "Content-Security-Policy": csp });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/`,
    calls,
    assets,
    /** Queue answers for a dialog command ("plugin:dialog|open", "...|save", "...|message"). */
    answerDialog(cmd, ...answers) {
      dialogs.set(cmd, [...(dialogs.get(cmd) ?? []), ...answers]);
    },
    /** Delays replies of cmd (optionally only requests whose body contains match). */
    setDelay(cmd, ms, match) {
      delays.push({ cmd, ms, match });
    },
    /** Answers cmd with a fixed status and JSON value instead of the back end (null removes it). */
    overrideReply(cmd, status, value) {
      if (status === null) overrides.delete(cmd);
      else overrides.set(cmd, { status, value });
    },
    /** Sends a command straight to the back end (for test set-up). */
    async backend(cmd, args) {
      return dispatch(cmd, Buffer.from(JSON.stringify(args ?? {})));
    },
    async close() {
      await new Promise((r) => server.close(() => r()));
      server.closeAllConnections?.();
      if (exited === null) {
        child.stdin.end();
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill("SIGKILL");
            r();
          }, 5000);
          child.on("exit", () => {
            clearTimeout(t);
            r();
          });
        });
      }
    },
  };
}

// Standalone: node tests/host/server.mjs [--data-dir DIR] [launch paths...]
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const argv = process.argv.slice(2);
  let dataDir;
  if (argv[0] === "--data-dir") {
    dataDir = argv[1];
    argv.splice(0, 2);
  }
  const host = await startHost({ dataDir, launchArgs: argv });
  console.log(`serving ${host.url}`);
}
