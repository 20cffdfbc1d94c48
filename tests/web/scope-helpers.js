// What the account code does to the root component when the account or the site changes,
// for tests of one screen's part: the scope moves on and the scoped fields are cleared.

import { SCOPED_FIELDS, clearScopedFields } from '../../web/account/auth.js';
import { advanceScope } from '../../web/core/scope.js';

/** Another site of the same account becomes current. */
export function changeSite(app, siteId) {
  advanceScope(app);
  clearScopedFields(app, SCOPED_FIELDS.site);
  app.siteId = siteId;
}

/** The session ends and another account signs in with the client `api`. */
export function changeAccount(app, api) {
  advanceScope(app, { account: true });
  clearScopedFields(app, SCOPED_FIELDS.session);
  clearScopedFields(app, SCOPED_FIELDS.site);
  app._api = api;
}
