#!/usr/bin/env python3
"""Times the real window: launch to the first page of a big book drawn, and open to search ready.

Starts the application (the window probe build, which is the program plus an observer that
writes what the shell does, with times, to a file) under Xvfb and a private session bus with a
1,000+ page book on the command line, several times, each with fresh settings. The page marks
the moments of an open with User Timing marks ("lumadoc:open", "lumadoc:page-drawn", ...);
a script run in the page after it has loaded waits for the text to arrive and hands the marks
back. Prints the median of every stage over the runs.

    bench/window.py [--runs N] [--pdf FILE] [--keep]

The book: Octave's manual from Debian's octave-doc package (1,158 pages), fetched once with
apt-get download and kept under build/bench-cache/; with --pdf, any file.
"""
import argparse, glob, json, os, shutil, signal, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.environ.get("LUMADOC_BUILD_DIR", os.path.join(ROOT, "build"))
PROBE = os.path.join(BUILD, "tests", "shell", "lumadoc_window_probe")
sys.path.insert(0, HERE)
from book import fetch_book  # noqa: E402

# Run in the page once it has loaded: waits for the text of the open document, then answers
# the marks (milliseconds since the page's time origin) and the page's own timings.
PAGE_SCRIPT = r"""
const want = ["lumadoc:page-drawn", "lumadoc:text-ready"];
const have = () => want.every((n) => performance.getEntriesByName(n, "mark").length > 0);
const end = Date.now() + 60000;
while (!have() && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
const marks = {};
for (const m of performance.getEntriesByType("mark"))
  if (m.name.startsWith("lumadoc:")) marks[m.name.slice(8)] = m.startTime;
const nav = performance.getEntriesByType("navigation")[0];
const res = performance.getEntriesByType("resource").map((r) => [r.name.replace(/^.*\/\/[^/]*/, ""), r.startTime, r.responseEnd]);
return { origin: performance.timeOrigin, marks,
         nav: nav ? { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive, loadEnd: nav.loadEventEnd } : null,
         res };
"""


def read_probe(path):
    """(time in ms since the epoch, event, detail) per line."""
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            if not line.startswith("@"):
                continue
            stamp, _, rest = line.rstrip("\n").partition(" ")
            what, _, detail = rest.partition(" ")
            out.append((float(stamp[1:]), what, detail))
    return out


def first(events, what, starts=""):
    for t, w, d in events:
        if w == what and d.startswith(starts):
            return t
    return None


def one_run(pdf, keep, nice=0):
    tmp = tempfile.mkdtemp(prefix="lumadoc-winbench-")
    probe_out = os.path.join(tmp, "probe.txt")
    env = dict(os.environ)
    for k in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[k] = os.path.join(tmp, k.lower())
    env.update({"LUMADOC_PROBE_OUT": probe_out, "LUMADOC_PROBE_CLOCK": "1", "LUMADOC_PROBE_SCRIPT": PAGE_SCRIPT,
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1", "NO_AT_BRIDGE": "1"})
    log = open(os.path.join(tmp, "app.out"), "w")
    t0 = time.time() * 1000
    boost = (lambda: os.nice(-nice)) if nice else None
    proc = subprocess.Popen([PROBE, pdf], env=env, cwd=tmp, stdout=log, stderr=subprocess.STDOUT, preexec_fn=boost)
    result = None
    try:
        end = time.time() + 90
        while time.time() < end and result is None:
            time.sleep(0.05)
            if proc.poll() is not None:
                break
            if os.path.exists(probe_out):
                for _, w, d in read_probe(probe_out):
                    if w == "page-script":
                        result = json.loads(d) if d.startswith("{") else {"error": d}
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
    events = read_probe(probe_out) if os.path.exists(probe_out) else []
    if not keep:
        shutil.rmtree(tmp, ignore_errors=True)
    if not result or "marks" not in result:
        raise SystemExit(f"run failed: {result!r} (kept in {tmp})" if keep else f"run failed: {result!r}")
    return t0, result, events


def stages(t0, result, events):
    """Milliseconds since launch for each moment, and the two headline figures."""
    origin = result["origin"]
    m = {k: origin + v - t0 for k, v in result["marks"].items()}

    def ev(what, starts=""):
        t = first(events, what, starts)
        return t - t0 if t is not None else None

    s = {}
    s["process main"] = ev("main")
    s["event loop ready"] = ev("loop-ready")
    s["window and web view created"] = ev("window-created")
    s["window shown"] = ev("shown")
    s["page load starts"] = ev("load-started")
    s["page navigation starts (web process)"] = origin - t0
    s["index.html served"] = ev("asset", "/index.html")
    for _, w, d in events:
        if w == "asset" and d.startswith("/assets/"):
            s[f"  {d.split()[0][8:]} served"] = ev("asset", d.split()[0] + " ")
    s["page script starts"] = m.get("app-start")
    for cmd in ("get_settings", "take_launch_paths"):
        s[f"{cmd} asked"] = ev("ipc-request", cmd)
        s[f"{cmd} answered"] = ev("ipc", cmd + " ")
    s["open starts"] = m.get("open")
    for cmd in ("inspect_pdf_document", "read_pdf_bytes", "extract_pdf_text"):
        s[f"  {cmd} asked"] = ev("ipc-request", cmd)
        s[f"  {cmd} replied (back end)"] = ev("ipc", cmd + " ")
    s["facts in the page"] = m.get("facts")
    s["bytes in the page"] = m.get("bytes")
    s["renderer document ready"] = m.get("renderer-ready")
    s["first page drawn"] = m.get("page-drawn")
    s["text in the page (search ready)"] = m.get("text-ready")
    s["load finished"] = ev("load-finished")
    headline = {"launch to first page drawn": m["page-drawn"], "open to search ready": m["text-ready"] - m["open"]}
    return s, headline


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pdf")
    ap.add_argument("--keep", action="store_true", help="keep each run's folder (probe lines, output)")
    ap.add_argument("--boost", type=int, default=0, metavar="N",
                    help="run the application N steps of nice above normal (needs root): steadier on a busy machine")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if not a.inner and (not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", sys.executable,
               os.path.abspath(__file__), "--inner"] + sys.argv[1:]
        sys.exit(subprocess.call(cmd))
    if not os.path.exists(PROBE):
        sys.exit(f"{PROBE} is missing: run scripts/build first")
    pdf = os.path.abspath(a.pdf) if a.pdf else fetch_book(BUILD)
    if not pdf:
        sys.exit("no book to open: give one with --pdf")
    print(f"book: {pdf} ({os.path.getsize(pdf):,} bytes); {a.runs} runs, medians in ms since launch")
    rows, heads = {}, {}
    for i in range(a.runs):
        t0, result, events = one_run(pdf, a.keep, a.boost)
        s, h = stages(t0, result, events)
        for k, v in s.items():
            rows.setdefault(k, []).append(v)
        for k, v in h.items():
            heads.setdefault(k, []).append(v)
        print(f"  run {i + 1}: " + ", ".join(f"{k} {v:.0f} ms" for k, v in h.items()), flush=True)
    table = []
    for k, vs in rows.items():
        vs = [v for v in vs if v is not None]
        if vs:
            table.append((statistics.median(vs), k))
    for v, k in sorted(table):
        print(f"{k:<48} {v:8.0f}")
    for k, vs in heads.items():
        print(f"{k:<48} {statistics.median(vs):8.0f} ms (min {min(vs):.0f}, max {max(vs):.0f})")


if __name__ == "__main__":
    main()
