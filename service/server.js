#!/usr/bin/env node
// Starts the stand-in service:
//   node service/server.js [--port N] [--host H] [--test] [--no-simulator] [--seed N]
// Environment: NEMLA_SERVICE_PORT, NEMLA_SERVICE_TEST=1, NEMLA_DEMO_PASSWORD,
// NEMLA_SIMULATOR=0|1, NEMLA_SIMULATOR_SEED. The visitor simulator runs unless
// switched off or in test mode (where the control interface starts it).
// The update demo: --update-key FILE --update-package FILE [--update-version V]
// publishes that file as release V (default 1.7.1) at /plimo/latest.json, signed with
// the test key of FILE (service/tools/update-key.mjs makes one).
import { parseArgs } from 'node:util';
import { createService, DEFAULT_HOST } from './app.js';

export const DEFAULT_PORT = 8787;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1']);

function options(argv, env) {
  const { values } = parseArgs({
    args: argv,
    options: {
      port: { type: 'string' },
      host: { type: 'string' },
      test: { type: 'boolean' },
      'no-simulator': { type: 'boolean' },
      seed: { type: 'string' },
      'update-key': { type: 'string' },
      'update-package': { type: 'string' },
      'update-version': { type: 'string' },
      help: { type: 'boolean' },
    },
  });
  const port = Number(values.port ?? env.NEMLA_SERVICE_PORT ?? DEFAULT_PORT);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port: ${values.port ?? env.NEMLA_SERVICE_PORT}`);
  const test = values.test === true || env.NEMLA_SERVICE_TEST === '1';
  const seedText = values.seed ?? env.NEMLA_SIMULATOR_SEED;
  const seed = seedText === undefined ? undefined : Number(seedText);
  if (seed !== undefined && !Number.isSafeInteger(seed)) throw new Error(`invalid seed: ${seedText}`);
  let runs = !test;
  if (env.NEMLA_SIMULATOR === '0') runs = false;
  if (env.NEMLA_SIMULATOR === '1') runs = true;
  if (values['no-simulator']) runs = false;
  let release;
  if (values['update-key'] || values['update-package']) {
    if (!values['update-key'] || !values['update-package']) throw new Error('--update-key and --update-package go together');
    release = {
      keyFile: values['update-key'],
      packageFile: values['update-package'],
      version: values['update-version'] ?? '1.7.1',
      notes: 'Demo release of the stand-in service.',
    };
  }
  return {
    release,
    help: values.help === true,
    port,
    host: values.host ?? DEFAULT_HOST,
    test,
    demoPassword: env.NEMLA_DEMO_PASSWORD || undefined,
    simulator: runs ? (seed === undefined ? true : { seed }) : seed === undefined ? false : { seed, run: false },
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
    console.log(
      'usage: node service/server.js [--port N] [--host 127.0.0.1] [--test] [--no-simulator] [--seed N]\n' +
        '         [--update-key FILE --update-package FILE [--update-version V]]',
    );
    return;
  }
  if (!LOOPBACK_HOSTS.has(opts.host)) console.warn(`warning: listening on ${opts.host}, reachable from other machines`);
  const service = await createService(opts);
  // One write, so a reader that waits for the banner sees all of it at once.
  const banner = [`Nemla stand-in service at ${service.url} (REST ${service.url}/api/v1, socket path /ws/)`];
  for (const a of service.accounts) {
    banner.push(`  ${a.demo ? 'demo account ' : 'account      '} ${a.email}  password: ${a.password}`);
  }
  if (service.test) banner.push(`  test mode: control interface at ${service.url}/__control/`);
  banner.push(`  visitor simulator: ${service.simulator.running ? 'on' : 'off'}`);
  if (service.release) banner.push(`  update demo: release ${service.release.version} at ${service.url}/plimo/latest.json`);
  process.stdout.write(`${banner.join('\n')}\n`);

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
