// Stand-in for the shell's page-side bridge (src/shell/bridge.js), used by the
// test host only when the shell's own script is not in the tree.
(function () {
  "use strict";
  if (window.__LUMADOC_BRIDGE__) return;
  var listeners = Object.create(null);
  var held = Object.create(null);
  var nextId = 1;
  function invoke(cmd, args) {
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return fetch("/__lumadoc_ipc/" + encodeURIComponent(String(cmd)), {
      method: "POST",
      body: raw ? args : JSON.stringify(args === undefined ? {} : args),
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    }).then(function (res) {
      var type = res.headers.get("Content-Type") || "";
      if (type.indexOf("application/octet-stream") === 0) return res.arrayBuffer();
      return res.text().then(function (text) {
        var value;
        try { value = text === "" ? null : JSON.parse(text); } catch (e) { value = text; }
        if (!res.ok) throw value;
        return value;
      });
    });
  }
  function deliver(event, payload) {
    var set = listeners[event];
    if (set) set.forEach(function (h, id) { h({ event: event, id: id, payload: payload }); });
  }
  function emit(event, payload) {
    if (listeners[event] && listeners[event].size > 0) return deliver(event, payload);
    (held[event] = held[event] || []).push(payload);
  }
  function listen(event, handler) {
    var set = listeners[event] || (listeners[event] = new Map());
    var id = nextId++;
    set.set(id, handler);
    var queued = held[event];
    if (queued) {
      delete held[event];
      setTimeout(function () { queued.forEach(function (p) { deliver(event, p); }); }, 0);
    }
    return Promise.resolve(function () { set.delete(id); });
  }
  Object.defineProperty(window, "__LUMADOC_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
  });
})();
