// Event listening through the injected object, and the deep-link listener that only takes
// the host's reports.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { listen, once } from '../../../platform/page-api/event.js';
import { onOpenUrl } from '../../../platform/page-api/deepLink.js';

afterEach(removeFakeBridge);

describe('listen and once', () => {
  it('listen runs the handler per event with the whole event object', async () => {
    const bridge = installFakeBridge();
    const seen = [];
    const unlisten = await listen('tray-action', (e) => seen.push(e));
    await bridge.deliver('tray-action', 'open');
    await bridge.deliver('tray-action', 'toggle-online', 'main');
    await unlisten();
    await bridge.deliver('tray-action', 'quit');
    expect(seen.map((e) => [e.payload, e.source])).toEqual([
      ['open', null],
      ['toggle-online', 'main'],
    ]);
  });

  it('once runs the handler for the first event only', async () => {
    const bridge = installFakeBridge();
    const seen = [];
    await once('notif-closed', (e) => seen.push(e.payload.label));
    await bridge.deliver('notif-closed', { label: 'notif-1' }, 'notif-1');
    await bridge.deliver('notif-closed', { label: 'notif-2' }, 'notif-2');
    expect(seen).toEqual(['notif-1']);
  });

  it.each([
    ['an empty event name', () => listen('', () => {})],
    ['a handler that is no function', () => once('x', null)],
  ])('refuses %s', async (_name, call) => {
    const bridge = installFakeBridge();
    await expect(call()).rejects.toThrow(TypeError);
    expect(bridge.calls).toEqual([]);
  });
});

describe('onOpenUrl', () => {
  // [sender, payload, handled]
  it.each([
    ['the host with a list of links', null, ['nemla-operator://auth/callback?token=a'], true],
    ['a page of the program', 'notif-1', ['nemla-operator://auth/callback?token=b'], false],
    ['the host with something that is no list', null, 'nemla-operator://auth/callback', false],
  ])('from %s', async (_name, source, payload, handled) => {
    const bridge = installFakeBridge();
    const seen = [];
    await onOpenUrl((urls) => seen.push(urls));
    expect(bridge.calls).toEqual([{ cmd: 'event.listen', args: { event: 'deep-link://new-url' } }]);
    await bridge.deliver('deep-link://new-url', payload, source);
    expect(seen).toEqual(handled ? [payload] : []);
  });
});
