// Shared helpers of the service tests: an in-process service on port 0 and a
// plain HTTP client that can send any header (Origin included) and any body.
import { request as httpRequest } from 'node:http';
import { createService } from '../../service/app.js';

export const DEMO_EMAIL = 'demo@nemla.local';
export const PICKER_EMAIL = 'picker@nemla.local';
export const OLGA_EMAIL = 'olga@nemla.local';

const quiet = { error() {}, warn() {}, log() {} };

export function startService(options = {}) {
  return createService({ port: 0, test: true, log: quiet, ...options });
}

// One request; `json` is sent as JSON, `body` as it is. Resolves with the
// status, the headers and the body (parsed when it is JSON).
export function request(service, method, path, { token, json, body, headers = {} } = {}) {
  const url = new URL(path, service.url);
  const sendHeaders = { ...headers };
  if (token) sendHeaders.Authorization = `Bearer ${token}`;
  let payload = body;
  if (json !== undefined) {
    payload = JSON.stringify(json);
    sendHeaders['Content-Type'] = 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method, headers: sendHeaders, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks);
        const text = raw.toString('utf8');
        let parsed = null;
        if ((res.headers['content-type'] || '').includes('application/json')) parsed = JSON.parse(text);
        resolve({ status: res.statusCode, headers: res.headers, body: parsed, text, raw });
      });
    });
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

export function accountOf(service, email) {
  return service.accounts.find((a) => a.email === email);
}

export async function login(service, email = DEMO_EMAIL) {
  const { password } = accountOf(service, email);
  const res = await request(service, 'POST', '/api/v1/auth/login', { json: { email, password } });
  if (!res.body?.success) throw new Error(`login of ${email} failed: ${res.text}`);
  return res.body;
}

// A signed-in client of the console (web/core/api.js) for the given account.
export async function clientFor(service, email = DEMO_EMAIL) {
  const { ApiClient } = await import('../../web/core/api.js');
  const { password } = accountOf(service, email);
  const reply = await ApiClient.login(service.url, email, password);
  if (!reply?.success) throw new Error(`login of ${email} failed`);
  return { api: new ApiClient(service.url, reply.token), user: reply.user, token: reply.token };
}

// A control call; resolves with the reply body.
export async function control(service, method, path, json) {
  const res = await request(service, method, `/__control${path}`, { json });
  return res.body;
}

// A small PNG file (1 x 1 pixel) for uploads.
export function pngFile(name = 'pixel.png') {
  const bytes = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  return new File([bytes], name, { type: 'image/png' });
}
