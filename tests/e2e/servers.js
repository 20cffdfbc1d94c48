// The servers and the browser of the end-to-end tests and the benchmarks, without the test
// runner: a static server for the built pages (with the same fall-back to /index.html as the
// desktop page protocol), the stand-in service in test mode, and a headless Chromium that
// may reach nothing but loopback.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
// The built pages; NEMLA_WEB_OUT names another build folder (as it does for the build).
export const DIST = process.env.NEMLA_WEB_OUT ? normalize(process.env.NEMLA_WEB_OUT) : join(ROOT, 'web', 'dist');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff',
};

async function readAsset(path) {
  const clean = normalize(decodeURIComponent(path)).replace(/^(\.\.[/\\])+/, '');
  const candidates = [clean, `${clean}.html`, join(clean, 'index.html'), '/index.html'];
  for (const c of candidates) {
    const file = join(DIST, c);
    if (!file.startsWith(DIST)) continue;
    try {
      if ((await stat(file)).isFile()) return { file, body: await readFile(file) };
    } catch {
      /* next fall-back */
    }
  }
  return null;
}

export async function startStatic() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname === '/' ? '/index.html' : url.pathname.replace(/\/$/, '');
    const found = await readAsset(path);
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(path)] || TYPES[extname(found.file)] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(found.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function startService(options = {}) {
  const { createService } = await import('../../service/app.js');
  return createService({ port: 0, host: '127.0.0.1', test: true, ...options });
}

const LOOPBACK = /^(https?|wss?):\/\/(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?\//;

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return browser;
}

// A page whose requests may only go to loopback; everything else is aborted.
export async function newPage(browser, { storage } = {}) {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (LOOPBACK.test(url) || url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
    return route.abort();
  });
  const page = await context.newPage();
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }, storage);
  }
  return { context, page };
}
