#!/usr/bin/env node
// Starts the stand-in service: node service/server.js [--port N] [--host H] [--test]
// Environment: NEMLA_SERVICE_PORT, NEMLA_SERVICE_TEST=1, NEMLA_DEMO_PASSWORD.
import { parseArgs } from 'node:util';
import { createService, DEFAULT_HOST } from './app.js';

export const DEFAULT_PORT = 8787;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1']);

function options(argv, env) {
  const { values } = parseArgs({
    args: argv,
    options: { port: { type: 'string' }, host: { type: 'string' }, test: { type: 'boolean' }, help: { type: 'boolean' } },
  });
  const port = Number(values.port ?? env.NEMLA_SERVICE_PORT ?? DEFAULT_PORT);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port: ${values.port ?? env.NEMLA_SERVICE_PORT}`);
  return {
    help: values.help === true,
    port,
    host: values.host ?? DEFAULT_HOST,
    test: values.test === true || env.NEMLA_SERVICE_TEST === '1',
    demoPassword: env.NEMLA_DEMO_PASSWORD || undefined,
  };
}

async function main() {
  let opts;
  try {
    opts = options(process.argv.slice(2), process.env);
  } catch (err) {
    console.error(`nemla stand-in service: ${err.message}`);
    process.exit(2);
  }
  if (opts.help) {
    console.log('usage: node service/server.js [--port N] [--host 127.0.0.1] [--test]');
    return;
  }
  if (!LOOPBACK_HOSTS.has(opts.host)) console.warn(`warning: listening on ${opts.host}, reachable from other machines`);
  const service = await createService(opts);
  console.log(`Nemla stand-in service at ${service.url} (REST ${service.url}/api/v1, socket path /ws/)`);
  for (const a of service.accounts) {
    console.log(`  ${a.demo ? 'demo account ' : 'account      '} ${a.email}  password: ${a.password}`);
  }
  if (service.test) console.log(`  test mode: control interface at ${service.url}/__control/`);

  const stop = async () => {
    await service.close();
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((err) => {
  console.error(`nemla stand-in service: ${err.message}`);
  process.exit(1);
});
