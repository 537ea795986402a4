// @ts-check
(() => {
  "use strict";
  if (window.__QUORLANE__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.quorlane) return;
  const channel = window.webkit.messageHandlers.quorlane;
  const key = "__QL_BRIDGE_KEY__";
  /** @param {Record<string, unknown>} message */
  const post = (message) => channel.postMessage(JSON.stringify({ ...message, k: key }));
  /** @type {Map<string, Set<{ handler: (payload: any) => void }>>} */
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

  /** @param {string} text */
  const unwrap = (text) => {
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  };

  /** @type {import("./host").QuorlaneHost} */
  const host = Object.freeze({
    label: "__QL_WINDOW_LABEL__",
    // The desktop's text-cursor blink, put here by the host.
    caretBlink: Object.freeze(/** @type {{ halfPeriodMs: number, timeoutMs: number }} */ (/** @type {unknown} */ ("__QL_CARET_BLINK__"))),
    /**
     * @param {string} cmd
     * @param {Record<string, unknown>} [args]
     */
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
    /**
     * @param {string} event
     * @param {(payload: any) => void} handler
     */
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

  // With `hold`, each handler of an event with bytes gets the payload with a release of its own
  // (from `hold`, which counts it as holding the bytes).
  /**
   * @param {Array<[string, any]>} batch
   * @param {() => () => void} [hold]
   */
  const deliver = (batch, hold) => {
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (!set) continue;
      for (const entry of [...set]) {
        const given = hold && payload && payload.bytes ? { ...payload, release: hold() } : payload;
        try { entry.handler(given); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
    return batch.length;
  };

  // The batches' bytes come in buffers the page hands back once it is done with them, so that a
  // flood reuses a few buffers instead of a fresh one per batch, which the engine zeroes in memory
  // it has just been given. Every handler an event with bytes reached calls its payload's
  // release() when done with them (again is a no-op); a buffer is handed back when all have, and
  // written again only by a later batch. A handler that never calls it keeps the buffer from coming
  // back, nothing else.
  const KEPT_BUFFERS = 8;
  const KEPT_BUFFER_BYTES = 1048576; // a rare larger batch's buffer is left to the collector
  /** @type {ArrayBuffer[]} */
  const spare = [];
  /** @param {number} size */
  const takeBuffer = (size) => {
    const n = Math.max(0, Math.floor(Number(size) || 0));
    const at = spare.findIndex((b) => b.byteLength >= n);
    if (at >= 0) return new Uint8Array(spare.splice(at, 1)[0], 0, n);
    // Whole powers of two, so that buffers of batches of varying sizes fit each other.
    let capacity = 65536;
    while (capacity < n) capacity *= 2;
    return new Uint8Array(new ArrayBuffer(capacity), 0, n);
  };

  // The header's entries are [name, payload] or, for an event whose bytes came beside it,
  // [name, payload, length]: those bytes, in order, make up `bytes`, and the payload gets its own.
  /**
   * @param {string} header
   * @param {Uint8Array<ArrayBuffer>} bytes
   */
  const deliverBytes = (header, bytes) => {
    const batch = JSON.parse(header);
    const buffer = bytes.buffer;
    let holders = 1; // the delivery itself, until every handler has had its events
    const handBack = () => {
      if (--holders === 0 && spare.length < KEPT_BUFFERS && buffer.byteLength <= KEPT_BUFFER_BYTES) spare.push(buffer);
    };
    const hold = () => {
      holders++;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        handBack();
      };
    };
    let at = 0;
    for (const entry of batch) {
      if (entry.length < 3) continue;
      entry[1].bytes = bytes.subarray(at, at + entry[2]);
      at += entry[2];
      entry.length = 2;
    }
    try {
      return deliver(batch, hold);
    } finally {
      handBack();
    }
  };

  Object.defineProperty(window, "__QUORLANE__", { value: host, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUORLANE_DELIVER__", { value: deliver, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUORLANE_DELIVER_BYTES__", { value: deliverBytes, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUORLANE_TAKE_BUFFER__", { value: takeBuffer, enumerable: false, configurable: false, writable: false });
})();
