// A minimal page for builds without the front end: shows the settings and the paths handed over.
const bridge = window.__LUMADOC_BRIDGE__;
const list = document.getElementById("paths");
const settingsBox = document.getElementById("settings");

function showPath(path, info) {
  if (list.querySelector(".muted")) list.textContent = "";
  const li = document.createElement("li");
  li.textContent = info ? `${path} — ${info}` : path;
  list.appendChild(li);
}

function describeError(e) {
  if (e && typeof e === "object" && "message" in e) return String(e.message);
  return String(e);
}

async function openPath(path) {
  try {
    const info = await bridge.invoke("inspect_pdf_document", { path });
    showPath(path, `${info.pageCount} page(s)`);
  } catch (e) {
    showPath(path, describeError(e));
  }
}

async function start() {
  if (!bridge) {
    settingsBox.textContent = "Not running inside Lumadoc.";
    return;
  }
  await bridge.listen("lumadoc://open-paths", (e) => {
    if (Array.isArray(e.payload) && e.payload.length > 0) openPath(e.payload[0]);
  });
  await bridge.listen("lumadoc://drag-drop", (e) => {
    const d = e.payload || {};
    document.body.classList.toggle("dragging", d.type === "enter" || d.type === "over");
    if (d.type !== "drop") return;
    const pdf = (d.paths || []).find((p) => p.toLowerCase().endsWith(".pdf"));
    if (pdf) openPath(pdf);
  });
  try {
    const settings = await bridge.invoke("get_settings", {});
    settingsBox.textContent = JSON.stringify(settings, null, 2);
    document.documentElement.dataset.theme = settings.theme;
  } catch (e) {
    settingsBox.textContent = describeError(e);
    settingsBox.className = "error";
  }
  try {
    const paths = await bridge.invoke("take_launch_paths", {});
    if (paths.length > 0) openPath(paths[0]);
  } catch (e) {
    showPath("(launch paths)", describeError(e));
  }
}

start();
