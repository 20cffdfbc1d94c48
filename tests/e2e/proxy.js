// A loopback TCP proxy between the console and the stand-in service, driven by the test: it
// can cut the network for a while (every open connection is dropped and new ones are refused
// until it is restored) and it can block WebSocket upgrades, as some company proxies do.
//
//   const proxy = await startProxy(service.port);
//   proxy.url                  -> "http://127.0.0.1:<port>", the address the console uses
//   await proxy.cut(400)       -> drop everything, refuse for 400 ms, then let through again
//   proxy.down() / proxy.up()  -> the same, without a time limit
//   proxy.blockWebSocket(true) -> every WebSocket handshake is answered 403
import { createConnection, createServer } from 'node:net';

const UPGRADE = /^GET [^\r\n]* HTTP\/1\.1\r\n(?:[^\r\n]*\r\n)*?upgrade:\s*websocket/i;

export async function startProxy(targetPort, targetHost = '127.0.0.1') {
  const pairs = new Set();
  let refusing = false;
  let blockingWebSocket = false;
  const counts = { connections: 0, refused: 0, blockedUpgrades: 0 };

  const server = createServer((client) => {
    counts.connections += 1;
    if (refusing) {
      counts.refused += 1;
      client.destroy();
      return;
    }
    client.pause();
    const upstream = createConnection({ port: targetPort, host: targetHost });
    const pair = { client, upstream };
    pairs.add(pair);
    const close = () => {
      pairs.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('close', close);

    // The first bytes tell whether this connection is a WebSocket handshake.
    client.once('data', (first) => {
      if (blockingWebSocket && UPGRADE.test(first.toString('latin1'))) {
        counts.blockedUpgrades += 1;
        client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        upstream.destroy();
        pairs.delete(pair);
        return;
      }
      upstream.write(first);
      client.pipe(upstream);
      upstream.pipe(client);
    });
    client.resume();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  const proxy = {
    url: `http://127.0.0.1:${port}`,
    counts,
    down() {
      refusing = true;
      for (const { client, upstream } of [...pairs]) {
        client.destroy();
        upstream.destroy();
      }
      pairs.clear();
    },
    up() {
      refusing = false;
    },
    /** Cuts the network for `ms`; resolves when it is back. */
    async cut(ms) {
      proxy.down();
      await new Promise((resolve) => setTimeout(resolve, ms));
      proxy.up();
    },
    blockWebSocket(on) {
      blockingWebSocket = on === true;
    },
    close() {
      proxy.down();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return proxy;
}
