// Installed at document start in our own page: the IPC bridge between the page and the back end.
(function () {
  "use strict";
  if (window.__LUMADOC_BRIDGE__) return;

  var IPC = "/__lumadoc_ipc/";
  var listeners = Object.create(null); // event -> Map(id -> handler)
  var pending = Object.create(null);   // event -> payloads emitted before anyone listened
  var nextId = 1;

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function invoke(cmd, args) {
    var raw = isBytes(args);
    var body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return fetch(IPC + encodeURIComponent(String(cmd)), {
      method: "POST",
      body: body,
      cache: "no-store",
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    }).then(
      function (res) {
        var type = (res.headers.get("Content-Type") || "").toLowerCase();
        if (type.indexOf("application/octet-stream") === 0) {
          return res.arrayBuffer().then(function (buf) {
            if (!res.ok) throw new TextDecoder().decode(buf);
            return buf;
          });
        }
        return res.text().then(function (text) {
          var value;
          try {
            value = text === "" ? null : JSON.parse(text);
          } catch (e) {
            value = text;
          }
          if (!res.ok) throw value;
          return value;
        });
      },
      function (err) {
        throw "IPC request failed: " + (err && err.message ? err.message : String(err));
      }
    );
  }

  function deliver(event, payload) {
    var set = listeners[event];
    var n = 0;
    if (!set) return 0;
    set.forEach(function (handler, id) {
      n++;
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
    return n;
  }

  // Called by the native side with a JSON-encoded payload. Answers how many listeners got it;
  // -1 means it is held until the first listener subscribes.
  function emit(event, payload) {
    if (listeners[event] && listeners[event].size > 0) return deliver(event, payload);
    (pending[event] = pending[event] || []).push(payload);
    return -1;
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler");
    var set = listeners[event] || (listeners[event] = new Map());
    var id = nextId++;
    set.set(id, handler);
    var held = pending[event];
    if (held) {
      delete pending[event];
      // Delivered after the caller has its unlisten function, in the order they were sent.
      setTimeout(function () {
        held.forEach(function (p) { deliver(event, p); });
      }, 0);
    }
    return Promise.resolve(function unlisten() {
      set.delete(id);
    });
  }

  Object.defineProperty(window, "__LUMADOC_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
