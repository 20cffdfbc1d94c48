// A recording stand-in for the platform's injected page object (window.__NEMLA__).
//
//   const bridge = installFakeBridge({ label: 'main', answers: { 'app.version': '1.7.0' } });
//   bridge.calls            -> [{cmd, args}, …] in call order
//   bridge.deliver(e, p, s) -> runs the page's listeners of event e like the platform does
//
// An answer may be a value or a function (args) => value; a function that throws makes
// the call reject, as a native error does. Unanswered commands resolve null.

export function installFakeBridge({ label = 'main', answers = {} } = {}) {
  const calls = [];
  const listeners = [];
  let nextId = 1;

  function addListener(event, handler, once) {
    const entry = { id: nextId++, event, handler, once };
    listeners.push(entry);
    calls.push({ cmd: 'event.listen', args: { event } });
    return Promise.resolve(async () => {
      const at = listeners.indexOf(entry);
      if (at >= 0) listeners.splice(at, 1);
      calls.push({ cmd: 'event.unlisten', args: { event, id: entry.id } });
    });
  }

  const bridge = {
    calls,
    listeners,
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
      } catch (err) {
        return Promise.reject(err instanceof Error ? err : new Error(String(err)));
      }
    },
    event: {
      listen: (event, handler) => addListener(event, handler, false),
      once: (event, handler) => addListener(event, handler, true),
      emit: (event, payload) => bridge.invoke('event.emit', { event, payload }),
      emitTo: (target, event, payload) => bridge.invoke('event.emit_to', { target, event, payload }),
    },
    metadata: { currentWindow: { label } },
    /** Delivers an event to the page's listeners; resolves after async handlers settled. */
    async deliver(event, payload, source = null) {
      const matching = listeners.filter((l) => l.event === event);
      const results = [];
      for (const l of matching) {
        if (l.once) listeners.splice(listeners.indexOf(l), 1);
        results.push(l.handler({ event, payload, source, id: l.id }));
      }
      await Promise.all(results);
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    commands() {
      return calls.map((c) => c.cmd);
    },
  };
  window.__NEMLA__ = bridge;
  return bridge;
}

export function removeFakeBridge() {
  delete window.__NEMLA__;
}
