import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SERVER = fileURLToPath(new URL('../../service/server.js', import.meta.url));

// Starts the command-line entry and resolves once it has printed its address.
function startCli(args, env = {}) {
  const child = spawn(process.execPath, [SERVER, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = /at (http:\/\/\S+) /.exec(out);
      if (url && out.includes('visitor simulator:')) resolve({ url: url[1], out });
    });
    exited.then(() => reject(new Error(`exited early: ${out}`)));
  });
  return { child, ready, exited };
}

describe('command-line entry', () => {
  it('prints the loopback address and the demo account, serves, and stops cleanly on SIGTERM', async () => {
    const cli = startCli(['--port', '0'], { NEMLA_DEMO_PASSWORD: 'cli-demo-pw', NEMLA_SERVICE_TEST: '' });
    try {
      const { url, out } = await cli.ready;
      expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      expect(out).toMatch(/demo@nemla\.local\s+password: cli-demo-pw/);
      expect(out).not.toContain('__control');
      const res = await fetch(`${url}/api/v1/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: 'demo@nemla.local', password: 'cli-demo-pw' }),
      });
      expect((await res.json()).success).toBe(true);
      expect((await fetch(`${url}/__control/accounts`)).status).toBe(404);
    } finally {
      cli.child.kill('SIGTERM');
    }
    expect(await cli.exited).toEqual({ code: 0, signal: null });
  });

  it('mounts the control interface with NEMLA_SERVICE_TEST=1', async () => {
    const cli = startCli([], { NEMLA_SERVICE_PORT: '0', NEMLA_SERVICE_TEST: '1' });
    try {
      const { url, out } = await cli.ready;
      expect(out).toContain('/__control/');
      expect((await fetch(`${url}/__control/accounts`)).status).toBe(200);
    } finally {
      cli.child.kill('SIGTERM');
    }
    await cli.exited;
  });

  it('refuses an invalid port', async () => {
    const cli = startCli(['--port', 'abc']);
    cli.ready.catch(() => {});
    expect((await cli.exited).code).toBe(2);
  });
});
