// Held requests for tests: requests of a path (optionally of one method and with given
// query values) wait until the test releases them, so a test can change what the console
// shows while a reply is on its way, without waiting for a time.

function matches(hold, req) {
  if (hold.path !== req.path) return false;
  if (hold.method && hold.method !== req.method) return false;
  return Object.entries(hold.query).every(([name, value]) => String(req.query[name] ?? '') === String(value));
}

export function createHolds() {
  let holds = [];
  let waiting = [];

  function release(filter = () => true) {
    const freed = waiting.filter(filter);
    waiting = waiting.filter((w) => !freed.includes(w));
    for (const w of freed) w.next();
    return freed.length;
  }

  return {
    /** Holds the next `count` requests (all when null) matching {path, method, query}. */
    add({ path, method = null, query = {}, count = null }) {
      const hold = { id: holds.length + 1, path, method: method ? method.toUpperCase() : null, query, remaining: count };
      holds.push(hold);
      return hold;
    },
    /** The holds and how many requests each keeps waiting. */
    list: () =>
      holds.map((h) => ({ ...h, waiting: waiting.filter((w) => w.hold === h).length })),
    /** Ends every hold and lets the waiting requests go on, in arrival order. */
    releaseAll() {
      holds = [];
      return release();
    },
    middleware() {
      return (req, res, next) => {
        const hold = holds.find((h) => h.remaining !== 0 && matches(h, req));
        if (!hold) return next();
        if (hold.remaining !== null) hold.remaining -= 1;
        waiting.push({ hold, next });
        return undefined;
      };
    },
  };
}
