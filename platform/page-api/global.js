// The global page object window.__NEMLA__, the page side of the desktop shell.
//
// The platform injects this file at document start, in the top frame only, as a
// function expression called with the window's start values:
//   (<this file>)({ label: "<window label>", key: "<per-page key>", devtools: <bool>,
//                   transparent: <bool> });
// `devtools` tells the page whether the web view's developer tools can be opened;
// `transparent` whether what the page leaves unpainted shows the screen behind the
// window (a window asked to be transparent on a screen without a compositor is not).
// The key stays inside this closure: a frame that did not get the script cannot
// call the native side. Everything the pages use goes through `invoke`.
(function (init) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__NEMLA__")) return;

  // Taken before any page script runs, so that a page cannot swap them.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.nemla;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const label = String(init.label);
  const key = String(init.key);
  const devtools = init.devtools === true;
  const transparent = init.transparent === true;

  function asError(reason) {
    if (reason instanceof Error && reason.constructor === Error) return reason;
    const message = reason && typeof reason.message === "string" ? reason.message : String(reason);
    return new Error(message);
  }

  // Calls a native command: resolves with its JSON result, rejects with Error(message).
  function invoke(cmd, args = {}) {
    if (!post) return Promise.reject(new Error("the desktop shell is not available"));
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key: key });
    } catch (e) {
      return Promise.reject(new Error('arguments of "' + cmd + '" cannot be sent: ' + asError(e).message));
    }
    let sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(asError(e));
    }
    return Promise.resolve(sent).then(
      (reply) => (typeof reply === "string" ? parse(reply) : reply === undefined ? null : reply),
      (reason) => {
        throw asError(reason);
      },
    );
  }

  // Listeners live in the page: event name -> entries in the order added.
  const listeners = new Map();
  let nextId = 1;

  function removeListener(event, entry) {
    if (entry.removed) return;
    entry.removed = true;
    const list = listeners.get(event);
    if (list) {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
      if (list.length === 0) listeners.delete(event);
    }
    invoke("event.unlisten", { event: event, id: entry.id }).catch(() => {});
  }

  // Resolves with the unlisten function once the native side has let the page listen.
  function addListener(event, handler, once) {
    if (typeof handler !== "function") {
      return Promise.reject(new TypeError("an event handler must be a function"));
    }
    const name = String(event);
    return invoke("event.listen", { event: name }).then(() => {
      const entry = { id: nextId++, handler: handler, once: once, removed: false };
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(entry);
      return () => removeListener(name, entry);
    });
  }

  // Called by the native side: { event, payload, source } (source null for the host).
  function deliver(message) {
    if (!message || typeof message !== "object") return;
    const list = listeners.get(message.event);
    if (!list) return;
    for (const entry of list.slice()) {
      if (entry.removed) continue;
      if (entry.once) removeListener(message.event, entry);
      try {
        entry.handler({
          event: message.event,
          payload: message.payload === undefined ? null : message.payload,
          source: message.source === undefined ? null : message.source,
          id: entry.id,
        });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const payloadOrNull = (payload) => (payload === undefined ? null : payload);

  const api = Object.freeze({
    invoke: invoke,
    event: Object.freeze({
      listen: (event, handler) => addListener(event, handler, false),
      once: (event, handler) => addListener(event, handler, true),
      emit: (event, payload) =>
        invoke("event.emit", { event: String(event), payload: payloadOrNull(payload) }).then(() => undefined),
      emitTo: (target, event, payload) =>
        invoke("event.emit_to", { target: target, event: String(event), payload: payloadOrNull(payload) }).then(
          () => undefined,
        ),
    }),
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: label, transparent: transparent }), devtools: devtools }),
    __deliver: deliver,
  });

  Object.defineProperty(window, "__NEMLA__", { value: api, writable: false, configurable: false, enumerable: false });
})
