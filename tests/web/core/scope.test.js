// The scope of asynchronous work: tickets, the newest-load rule, account-wide loads, the
// loaded-in-scope marks and the stops of site timers.

import { describe, expect, it, vi } from 'vitest';
import {
  advanceScope,
  beginLoad,
  bindToScope,
  createScopeState,
  dropLoads,
  loadedInScope,
  scopeGeneration,
} from '../../../web/core/scope.js';

function app(fields = {}) {
  return { _scope: createScopeState(), _api: { name: 'client A' }, siteId: 1, ...fields };
}

describe('tickets', () => {
  it.each([
    ['nothing changed', () => {}, true],
    ['the scope moved on (site entry)', (a) => advanceScope(a), false],
    ['the scope moved on (account)', (a) => advanceScope(a, { account: true }), false],
    ['the site id changed without the scope', (a) => Object.assign(a, { siteId: 2 }), false],
    ['the same site id as text', (a) => Object.assign(a, { siteId: '1' }), true],
    ['the client was replaced (another account)', (a) => Object.assign(a, { _api: { name: 'client B' } }), false],
    ['the client was dropped (sign-out)', (a) => Object.assign(a, { _api: null }), false],
  ])('a site load after %s: live %s', (_, change, live) => {
    const a = app();
    const load = beginLoad(a, 'dialogs');
    change(a);
    expect(load.live).toBe(live);
    expect(load.done()).toBe(live);
  });

  it.each([
    ['a change of site', (a) => Object.assign(a, { siteId: 2 }) && advanceScope(a), true],
    ['a change of account', (a) => advanceScope(a, { account: true }), false],
    ['another client', (a) => Object.assign(a, { _api: {} }), false],
  ])('an account-wide load after %s: live %s', (_, change, live) => {
    const a = app();
    const load = beginLoad(a, 'team', { accountWide: true });
    change(a);
    expect(load.live).toBe(live);
  });

  it('only the newest load of a name is live; other names and unnamed loads are not affected', () => {
    const a = app();
    const first = beginLoad(a, 'dialogs');
    const other = beginLoad(a, 'contacts');
    const unnamed = beginLoad(a);
    const second = beginLoad(a, 'dialogs');
    expect([first.live, second.live, other.live, unnamed.live]).toEqual([false, true, true, true]);
    dropLoads(a, 'dialogs');
    expect(second.live).toBe(false);
  });

  it('a component without a scope record gets one on first use', () => {
    const a = { _api: null, siteId: null };
    const load = beginLoad(a, 'x');
    expect(load.live).toBe(true);
    advanceScope(a);
    expect(load.live).toBe(false);
    expect(scopeGeneration(a)).toBe(1);
  });

  it('the scope record is sealed, so reactive proxies leave it alone', () => {
    expect(Object.isExtensible(createScopeState())).toBe(false);
  });
});

describe('loaded in scope', () => {
  it('a screen counts as loaded only after a live load finished in the current scope', () => {
    const a = app();
    expect(loadedInScope(a, 'dialogs')).toBe(false);
    const stale = beginLoad(a, 'dialogs');
    const load = beginLoad(a, 'dialogs');
    expect(stale.done()).toBe(false);
    expect(loadedInScope(a, 'dialogs')).toBe(false);
    expect(load.done()).toBe(true);
    expect(loadedInScope(a, 'dialogs')).toBe(true);
    advanceScope(a);
    expect(loadedInScope(a, 'dialogs')).toBe(false);
  });
});

describe('stops bound to the scope', () => {
  it('run once when the scope moves on; an unbound stop does not run; a failing one does not stop the rest', () => {
    const a = app();
    const log = { warn: vi.fn() };
    const poll = vi.fn();
    const ended = vi.fn();
    const broken = vi.fn(() => {
      throw new Error('boom');
    });
    bindToScope(a, broken);
    bindToScope(a, poll);
    const unbind = bindToScope(a, ended);
    unbind();
    advanceScope(a, { log });
    advanceScope(a, { log });
    expect(poll).toHaveBeenCalledTimes(1);
    expect(ended).not.toHaveBeenCalled();
    expect(log.warn).toHaveBeenCalledTimes(1);
  });
});
