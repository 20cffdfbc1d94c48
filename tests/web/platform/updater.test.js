// Updates: the check, and downloads whose progress arrives on an event of their own.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { Update, check } from '../../../platform/page-api/updater.js';

afterEach(removeFakeBridge);

const record = { rid: 4, version: '1.8.0', currentVersion: '1.7.0', date: '2025-01-02T03:04:05Z', body: 'Fixes' };

// A platform that sends Started, two chunks and Finished while the download runs.
function downloadingBridge(op) {
  let bridge;
  const sent = [];
  bridge = installFakeBridge({
    answers: {
      'updater.check': record,
      [op]: async ({ progressEvent }) => {
        sent.push(progressEvent);
        await bridge.deliver(progressEvent, { event: 'Started', data: { contentLength: 300 } });
        await bridge.deliver(progressEvent, { event: 'Progress', data: { chunkLength: 200 } });
        await bridge.deliver(progressEvent, { event: 'Progress', data: { chunkLength: 100 } }, 'main');
        await bridge.deliver(progressEvent, { event: 'Progress', data: { chunkLength: 100 } });
        await bridge.deliver(progressEvent, { event: 'Finished' });
        return null;
      },
    },
  });
  return { bridge, sent };
}

describe('check', () => {
  it('gives null when the program is up to date', async () => {
    const bridge = installFakeBridge({ answers: { 'updater.check': null } });
    await expect(check()).resolves.toBeNull();
    expect(bridge.calls).toEqual([{ cmd: 'updater.check', args: {} }]);
  });

  it('gives an Update with the release record', async () => {
    installFakeBridge({ answers: { 'updater.check': record } });
    const update = await check();
    expect(update).toBeInstanceOf(Update);
    expect(update).toMatchObject({ version: '1.8.0', currentVersion: '1.7.0', date: record.date, body: 'Fixes' });
  });
});

describe.each([
  ['downloadAndInstall', 'updater.download_and_install'],
  ['download', 'updater.download'],
])('%s', (method, op) => {
  it('reports the progress of the host in order, then stops listening', async () => {
    const { bridge, sent } = downloadingBridge(op);
    const update = await check();
    const progress = [];
    await update[method]((e) => progress.push(e));
    expect(progress).toEqual([
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Finished' },
    ]);
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: 'event.listen', args: { event: sent[0] } },
      { cmd: op, args: { rid: 4, progressEvent: sent[0] } },
      { cmd: 'event.unlisten', args: { event: sent[0], id: 1 } },
    ]);
    expect(bridge.listeners).toEqual([]);
  });

  it('uses a new event name for every download', async () => {
    const { sent } = downloadingBridge(op);
    const update = await check();
    await update[method]();
    await update[method]();
    expect(sent).toHaveLength(2);
    expect(sent[0]).not.toBe(sent[1]);
  });

  it('stops listening when the download fails', async () => {
    const bridge = installFakeBridge({
      answers: {
        'updater.check': record,
        [op]: () => {
          throw new Error('signature check failed');
        },
      },
    });
    const update = await check();
    await expect(update[method](() => {})).rejects.toThrow('signature check failed');
    expect(bridge.listeners).toEqual([]);
  });
});

it('install sends the handle of the release', async () => {
  const bridge = installFakeBridge({ answers: { 'updater.check': record } });
  await (await check()).install();
  expect(bridge.calls.at(-1)).toEqual({ cmd: 'updater.install', args: { rid: 4 } });
});
