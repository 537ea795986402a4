#pragma once
// The user script every web view gets before the page's own scripts: window.__QUORLANE__.
// Calls travel as JSON text through the "quorlane" message handler, whose reply is
// {"ok": value} or {"err": text}; events arrive in batches through __QUORLANE_DELIVER__ (script
// text) or, from the page extension, __QUORLANE_DELIVER_BYTES__ (a header and the events' bytes).
#include <string_view>

namespace ql {

inline constexpr std::string_view kBridgeLabelPlaceholder = "__QL_WINDOW_LABEL__";
// Replaced by the window's bridge key; the script keeps it to itself (a subframe never gets it).
inline constexpr std::string_view kBridgeKeyPlaceholder = "__QL_BRIDGE_KEY__";

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__QUORLANE__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.quorlane) return;
  const channel = window.webkit.messageHandlers.quorlane;
  const key = "__QL_BRIDGE_KEY__";
  const post = (message) => channel.postMessage(JSON.stringify({ ...message, k: key }));
  const listeners = new Map();

  // The host holds events back until the page can take them: from its first listen() (after the
  // listens of the same task), or two seconds after load for a page that never listens.
  let readySent = false;
  const sendReady = () => {
    if (readySent) return;
    readySent = true;
    post({ t: "ready" }).catch(() => {});
  };
  window.addEventListener("load", () => setTimeout(sendReady, 2000), { once: true });

  const unwrap = (text) => {
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  };

  const host = Object.freeze({
    label: "__QL_WINDOW_LABEL__",
    invoke(cmd, args) {
      let message;
      try {
        message = { t: "invoke", cmd: String(cmd), args: args === undefined ? {} : args, k: key };
        message = JSON.stringify(message);
      } catch (e) {
        return Promise.reject(String(e));
      }
      return channel.postMessage(message).then(unwrap, (e) => { throw String(e && e.message || e); });
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = { handler };
      set.add(entry);
      // The host sends the page only the events it listens to, and asks it before a close.
      post({ t: "listen", event: name, on: true }).catch(() => {});
      queueMicrotask(sendReady);
      let live = true;
      return () => {
        if (!live) return;
        live = false;
        set.delete(entry);
        post({ t: "listen", event: name, on: false }).catch(() => {});
      };
    },
  });

  const deliver = (batch) => {
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (!set) continue;
      for (const entry of [...set]) {
        try { entry.handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
    return batch.length;
  };

  // The header's entries are [name, payload] or, for an event whose bytes came beside it,
  // [name, payload, length]: those bytes, in order, make up `bytes`, and the payload gets its own.
  const deliverBytes = (header, bytes) => {
    const batch = JSON.parse(header);
    let at = 0;
    for (const entry of batch) {
      if (entry.length < 3) continue;
      entry[1].bytes = bytes.subarray(at, at + entry[2]);
      at += entry[2];
      entry.length = 2;
    }
    return deliver(batch);
  };

  Object.defineProperty(window, "__QUORLANE__", { value: host, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUORLANE_DELIVER__", { value: deliver, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUORLANE_DELIVER_BYTES__", { value: deliverBytes, enumerable: false, configurable: false, writable: false });
})();
)JS";

} // namespace ql
