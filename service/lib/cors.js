// Cross-origin rules: the console's own origin and plain-http loopback pages
// (the front end served by a dev or test server) may call the service; any other
// origin gets no CORS headers at all.

export const CONSOLE_ORIGIN = 'nemla-app://localhost';
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/;

export const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
export const ALLOWED_HEADERS = 'Authorization, Content-Type';

export function isAllowedOrigin(origin) {
  if (typeof origin !== 'string') return false;
  return origin === CONSOLE_ORIGIN || LOOPBACK_ORIGIN.test(origin);
}

export function corsMiddleware() {
  return (req, res, next) => {
    const origin = req.headers.origin;
    res.vary('Origin');
    const preflight = req.method === 'OPTIONS' && req.headers['access-control-request-method'];
    if (!isAllowedOrigin(origin)) {
      if (preflight && origin) {
        res.status(403).json({ success: false, error: 'Origin not allowed', message: 'Origin not allowed', error_code: 'forbidden' });
        return;
      }
      next();
      return;
    }
    res.set('Access-Control-Allow-Origin', origin);
    if (preflight) {
      res.set('Access-Control-Allow-Methods', ALLOWED_METHODS);
      res.set('Access-Control-Allow-Headers', ALLOWED_HEADERS);
      res.set('Access-Control-Max-Age', '600');
      res.status(204).end();
      return;
    }
    next();
  };
}
