// A static server for the built pages on loopback, for the browser side: the same
// fall-backs as the desktop page protocol (exact path, path + ".html", path/index.html,
// then /index.html), nothing cached, and the benchmark's mark script placed at the end
// of every HTML page it serves, where the console's automation hook runs it too.

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

async function findAsset(dist, path) {
  const clean = normalize(decodeURIComponent(path)).replace(/^(\.\.[/\\])+/, '');
  for (const candidate of [clean, `${clean}.html`, join(clean, 'index.html'), '/index.html']) {
    const file = join(dist, candidate);
    if (!file.startsWith(dist)) continue;
    try {
      if ((await stat(file)).isFile()) return file;
    } catch {
      /* next fall-back */
    }
  }
  return null;
}

function withScript(html, script) {
  const tag = `<script>${script}</script>`;
  const at = html.lastIndexOf('</body>');
  return at < 0 ? html + tag : html.slice(0, at) + tag + html.slice(at);
}

// Resolves to {url, close()} once listening on 127.0.0.1 on a free port.
export async function startStatic(dist, script) {
  const server = createServer(async (req, res) => {
    try {
      const { pathname } = new URL(req.url, 'http://x');
      const file = await findAsset(dist, pathname === '/' ? '/index.html' : pathname.replace(/\/$/, ''));
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const type = TYPES[extname(file)] || 'application/octet-stream';
      let body = await readFile(file);
      if (extname(file) === '.html') body = withScript(body.toString('utf8'), script);
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    } catch {
      res.writeHead(400).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
