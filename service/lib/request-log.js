// Log of the requests the service received, for tests: method, path, query and
// whether an Authorization header was present (never its value). Bounded.
const MAX_ENTRIES = 2000;

export function createRequestLog() {
  let entries = [];
  return {
    middleware() {
      return (req, res, next) => {
        const entry = {
          method: req.method,
          path: req.path,
          query: { ...req.query },
          authorization: typeof req.headers.authorization === 'string',
          origin: req.headers.origin ?? null,
          at: new Date().toISOString(),
          status: null,
        };
        entries.push(entry);
        if (entries.length > MAX_ENTRIES) entries = entries.slice(-MAX_ENTRIES);
        res.on('finish', () => {
          entry.status = res.statusCode;
        });
        next();
      };
    },
    list: () => entries.map((e) => ({ ...e, query: { ...e.query } })),
    clear: () => {
      entries = [];
    },
  };
}
