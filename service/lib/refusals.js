// Scripted refusals for tests: the next N calls of a path (optionally of one
// method) get a given status and reply instead of reaching their route, or reach it
// and have their reply held back for a while or lost (the connection closed instead).
import { fail } from './envelope.js';

export function createRefusals() {
  let scripts = [];

  function take(method, path) {
    const script = scripts.find((s) => s.path === path && (!s.method || s.method === method));
    if (!script) return null;
    script.remaining -= 1;
    if (script.remaining <= 0) scripts = scripts.filter((s) => s !== script);
    return script;
  }

  return {
    add(script) {
      scripts.push(script);
    },
    list: () => scripts.map((s) => ({ ...s })),
    clear: () => {
      scripts = [];
    },
    middleware() {
      return (req, res, next) => {
        const script = take(req.method, req.path);
        if (!script) return next();
        if (script.holdMs) {
          // The route answers as usual, from the state as it stands now; only its reply is
          // held back, so a test can let a later call overtake it.
          const end = res.end.bind(res);
          res.end = (...args) => {
            setTimeout(() => end(...args), script.holdMs);
            return res;
          };
          return next();
        }
        if (script.dropReply) {
          // The route does its work (a message is stored, say); its reply is lost on the way.
          res.end = () => {
            res.socket?.destroy();
            return res;
          };
          return next();
        }
        if (script.drop) {
          res.socket?.destroy();
          return undefined;
        }
        if (script.raw !== undefined) {
          res.status(script.status).type(script.contentType || 'text/html').send(String(script.raw));
          return undefined;
        }
        if (script.body !== undefined) return res.status(script.status).json(script.body);
        return fail(res, script.status, script.error, script.errorCode);
      };
    },
  };
}
