// A loopback TCP proxy between the console and the stand-in service, driven by the test: it
// can cut the network for a while (every open connection is dropped and new ones are refused
// until it is restored) and it can block WebSocket upgrades, as some company proxies do.
//
//   const proxy = await startProxy(service.port);
//   proxy.url                  -> "http://127.0.0.1:<port>", the address the console uses
//   await proxy.cut(400)       -> drop everything, refuse for 400 ms, then let through again
//   proxy.down() / proxy.up()  -> the same, without a time limit
//   proxy.blockWebSocket(true) -> every WebSocket handshake is answered 403
//   proxy.blackHole() / proxy.endBlackHole() -> a dead link: connections stay open and
//                                 nothing is forwarded on them, new ones are taken and held
//                                 the same way; after the end, new connections work again
//                                 while those that lived through it stay dead for good (as
//                                 after a changed network, the old flows lead nowhere)
import { createConnection, createServer } from 'node:net';

const UPGRADE = /^GET [^\r\n]* HTTP\/1\.1\r\n(?:[^\r\n]*\r\n)*?upgrade:\s*websocket/i;

export async function startProxy(targetPort, targetHost = '127.0.0.1') {
  const pairs = new Set();
  const held = new Set();
  let refusing = false;
  let blockingWebSocket = false;
  let holing = false;
  const counts = { connections: 0, refused: 0, blockedUpgrades: 0, held: 0 };

  // A connection that leads nowhere: kept open, whatever it carries is dropped.
  const hold = (socket) => {
    if (!socket || socket.destroyed) return;
    held.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => held.delete(socket));
    socket.resume();
  };

  const server = createServer((client) => {
    counts.connections += 1;
    if (refusing) {
      counts.refused += 1;
      client.destroy();
      return;
    }
    if (holing) {
      counts.held += 1;
      hold(client);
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
      if (pair.dead) return;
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
    blackHole() {
      holing = true;
      for (const pair of [...pairs]) {
        pairs.delete(pair);
        pair.dead = true;
        pair.client.unpipe(pair.upstream);
        pair.upstream.unpipe(pair.client);
        pair.client.removeAllListeners('close');
        pair.upstream.removeAllListeners('close');
        hold(pair.client);
        hold(pair.upstream);
      }
    },
    endBlackHole() {
      holing = false;
    },
    close() {
      proxy.down();
      for (const socket of [...held]) socket.destroy();
      held.clear();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return proxy;
}
