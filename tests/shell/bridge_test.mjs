// The page-side bridge script in a bare JavaScript context: events held until subscription,
// reply kinds, rejections, and the request it sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(process.argv[2] ?? new URL("../../src/shell/bridge.js", import.meta.url), "utf8");

function load(fetchImpl, timer = setTimeout) {
  const window = {};
  const ctx = { window, fetch: fetchImpl, setTimeout: timer, TextDecoder, ArrayBuffer, Promise, JSON, Map, Object };
  vm.createContext(ctx);
  vm.runInContext(source, ctx);
  return window.__LUMADOC_BRIDGE__;
}

function reply(status, type, body) {
  return Promise.resolve(new Response(body, { status, headers: { "Content-Type": type } }));
}

const tick = () => new Promise((r) => setTimeout(r, 5));

test("events sent before anyone listens are held and delivered on subscription, in order", async () => {
  const b = load(() => reply(200, "application/json", "null"));
  assert.equal(b.__emit("lumadoc://open-paths", ["/a.pdf"]), -1);
  assert.equal(b.__emit("lumadoc://open-paths", ["/b.pdf"]), -1);
  const got = [];
  const unlisten = await b.listen("lumadoc://open-paths", (e) => got.push(e.payload));
  await tick();
  assert.deepEqual(got, [["/a.pdf"], ["/b.pdf"]]);
  assert.equal(b.__emit("lumadoc://open-paths", ["/c.pdf"]), 1);
  assert.deepEqual(got.at(-1), ["/c.pdf"]);
  unlisten();
  assert.equal(b.__emit("lumadoc://open-paths", ["/d.pdf"]), -1); // held again for the next listener
  assert.equal(got.length, 3);
});

test("every listener gets an event; a throwing listener does not stop the others", async () => {
  const later = [];
  const b = load(() => reply(200, "application/json", "null"), (fn) => later.push(fn));
  const seen = [];
  await b.listen("x", () => { throw new Error("boom"); });
  await b.listen("x", (e) => seen.push(e.payload));
  assert.equal(b.__emit("x", 7), 2);
  assert.deepEqual(seen, [7]);
  // The listener's error is rethrown on its own, so it still shows in the console.
  assert.equal(later.length, 1);
  assert.throws(later[0], /boom/);
});

test("replies: JSON resolves, bytes resolve as an ArrayBuffer, 400 rejects with the value", async () => {
  const sent = [];
  const b = load((url, init) => {
    sent.push({ url, init });
    if (url.endsWith("read_pdf_bytes")) return reply(200, "application/octet-stream", new Uint8Array([37, 80, 68, 70]));
    if (url.endsWith("bad")) return reply(400, "application/json", JSON.stringify({ code: "PDF_INVALID", message: "m" }));
    if (url.includes("plugin%3Alog")) return reply(400, "application/json", JSON.stringify("Command plugin:log|log not allowed by ACL"));
    return reply(200, "application/json", JSON.stringify({ theme: "light" }));
  });
  assert.deepEqual(await b.invoke("get_settings", {}), { theme: "light" });
  assert.equal(sent[0].url, "/__lumadoc_ipc/get_settings");
  assert.equal(sent[0].init.method, "POST");
  assert.equal(sent[0].init.body, "{}");
  assert.equal(sent[0].init.headers["Content-Type"], "application/json");

  const bytes = await b.invoke("read_pdf_bytes", { path: "/a.pdf" });
  assert.ok(bytes instanceof ArrayBuffer || Object.prototype.toString.call(bytes) === "[object ArrayBuffer]");
  assert.deepEqual([...new Uint8Array(bytes)], [37, 80, 68, 70]);

  await assert.rejects(b.invoke("bad", {}), (e) => e.code === "PDF_INVALID" && e.message === "m");
  await assert.rejects(b.invoke("plugin:log|log", {}), (e) => e === "Command plugin:log|log not allowed by ACL");
  assert.equal(sent.at(-1).url, "/__lumadoc_ipc/plugin%3Alog%7Clog");

  await b.invoke("save_rendered_page_image", new Uint8Array([1, 2]));
  assert.equal(sent.at(-1).init.headers["Content-Type"], "application/octet-stream");
});

test("a failed request rejects with a text instead of hanging", async () => {
  const b = load(() => Promise.reject(new TypeError("Load failed")));
  await assert.rejects(b.invoke("get_settings", {}), (e) => typeof e === "string" && e.includes("Load failed"));
});

test("the bridge object cannot be replaced by the page", () => {
  const window = {};
  const ctx = { window, fetch: () => {}, setTimeout, TextDecoder };
  vm.createContext(ctx);
  vm.runInContext(source, ctx);
  const first = window.__LUMADOC_BRIDGE__;
  vm.runInContext(source, ctx); // a second injection keeps the first
  assert.equal(window.__LUMADOC_BRIDGE__, first);
  assert.throws(() => { "use strict"; window.__LUMADOC_BRIDGE__.invoke = null; });
});
