// The account's sites as the service lists them, and the signed-in user of a reply.
// Pure functions: no DOM, no network, no component state.

import { isRecord, nonEmptyText } from '../core/values.js';

/** A site's display name: its `name`, else its `domain`. */
export function siteDisplayName(site) {
  if (!isRecord(site)) return '';
  return nonEmptyText(site.name) || nonEmptyText(site.domain);
}

/** Whether two site ids are the same number (a stored id in text form matches too). */
export function sameSiteId(a, b) {
  if (a === null || a === undefined || a === '' || b === null || b === undefined || b === '') return false;
  const x = Number(a);
  const y = Number(b);
  return Number.isFinite(x) && x === y;
}

/** Whether the signed-in account owns `site`. */
export function ownsSite(site) {
  return isRecord(site) && site.access_role === 'owner';
}

/** The non-empty list of sites of a site-list reply, or null. */
export function sitesOf(reply) {
  const sites = siteListOf(reply);
  return sites && sites.length > 0 ? sites : null;
}

/** The list of sites of a site-list reply (empty for an account without sites), or null when refused. */
export function siteListOf(reply) {
  if (!isRecord(reply) || reply.success !== true || !Array.isArray(reply.sites)) return null;
  return reply.sites;
}

/** The user record of a reply (`user`), or null. */
export function userOf(reply) {
  return isRecord(reply) && isRecord(reply.user) ? reply.user : null;
}

/** The profile form's copy of a user record. */
export function profileEditOf(user) {
  return { name: nonEmptyText(user && user.name), company: nonEmptyText(user && user.company) };
}
