// The scope of asynchronous work: which account and which site a load was asked for.
//
// A scope is the account (the REST client `_api`, replaced at every sign-in) and the
// current site (`siteId`), with a generation that tells them apart over time: the root
// component carries one scope generation. The account code moves it on whenever
// the account or the current site changes (sign-in, restore, entering or switching a site,
// sign-out); a second counter moves only when the account changes, for the few loads that
// cover the whole account and outlive a change of site (the team). A load takes a ticket when it starts; when its reply comes, the ticket says
// whether the reply may still be applied: only while the generation is the one the load
// started in and, for a named load, while no later load of the same name has started. A
// reply from an older scope is dropped, so one account's or one site's data never shows
// under another.
//
// Timers and polls that belong to one site register a stop with the scope; moving the scope
// on stops them. A screen that was loaded in an older scope reports so (`loadedInScope`),
// and its opener loads it again.
//
// The scope's state is one sealed record in the component's `_scope` field. A sealed object
// is left alone by the reactive proxies of the template library, so counting loads never
// makes the page draw again.

function sameSite(a, b) {
  if (a === b) return true;
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return String(a) === String(b);
}

function newScopeState() {
  return Object.seal({ generation: 0, account: 0, newest: new Map(), loaded: new Map(), stops: new Set() });
}

/** A fresh scope record for a root component's `_scope` field. */
export function createScopeState() {
  return newScopeState();
}

/** The scope record of `app`, made on first use for a component that has none yet. */
export function scopeOf(app) {
  if (!app._scope || typeof app._scope !== 'object' || !(app._scope.newest instanceof Map)) {
    app._scope = newScopeState();
  }
  return app._scope;
}

/** The current scope generation of `app`. */
export function scopeGeneration(app) {
  return scopeOf(app).generation;
}

/**
 * Starts a load. `name` names the loader: a later load of the same name makes this one
 * stale too (the newest request wins); without a name only the scope counts. With
 * `accountWide` only a change of account makes it stale, not a change of site. Returns the
 * ticket: `live` tells whether the reply may be applied; `done()` marks the screen's data
 * as loaded in this scope and returns `live`.
 */
export function beginLoad(app, name = null, { accountWide = false } = {}) {
  const state = scopeOf(app);
  const counter = accountWide ? 'account' : 'generation';
  const generation = state[counter];
  const api = app._api;
  const siteId = app.siteId;
  // The account and site themselves are compared too, so a change that did not move the
  // generation (a field set directly) still drops the reply.
  const sameScope = () =>
    state[counter] === generation && app._api === api && (accountWide || sameSite(app.siteId, siteId));
  let seq = 0;
  if (name !== null) {
    seq = (state.newest.get(name) ?? 0) + 1;
    state.newest.set(name, seq);
  }
  return Object.freeze({
    generation,
    name,
    get live() {
      if (!sameScope()) return false;
      return name === null || state.newest.get(name) === seq;
    },
    /** Whether the scope alone (not the newest-load rule) still holds. */
    get inScope() {
      return sameScope();
    },
    done() {
      const live = this.live;
      if (live && name !== null) state.loaded.set(name, state.generation);
      return live;
    },
  });
}

/** Makes every load of `name` that is under way stale, without starting a new one. */
export function dropLoads(app, name) {
  const state = scopeOf(app);
  state.newest.set(name, (state.newest.get(name) ?? 0) + 1);
}

/** Whether the data of `name` was last loaded in the current scope. */
export function loadedInScope(app, name) {
  const state = scopeOf(app);
  return state.loaded.has(name) && state.loaded.get(name) === state.generation;
}

/**
 * Registers `stop` to be called when the scope moves on (a timer or poll of the current
 * site). Returns a function that unregisters it again (for a timer that ended by itself).
 */
export function bindToScope(app, stop) {
  const state = scopeOf(app);
  state.stops.add(stop);
  return () => state.stops.delete(stop);
}

/**
 * Moves the scope on: every load under way becomes stale, every screen counts as not
 * loaded, and the registered stops run (each once; a failing stop does not keep the others
 * from running). `account` tells that the account changed too (sign-in, restore, sign-out),
 * which also makes the account-wide loads stale. Returns the new generation.
 */
export function advanceScope(app, { account = false, log = console } = {}) {
  const state = scopeOf(app);
  state.generation += 1;
  if (account) state.account += 1;
  state.loaded.clear();
  const stops = [...state.stops];
  state.stops.clear();
  for (const stop of stops) {
    try {
      stop();
    } catch (err) {
      log.warn('Stopping work of the previous scope failed:', err);
    }
  }
  return state.generation;
}
