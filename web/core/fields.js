// Which of the root component's fields belong to the current site, to the signed-in
// session, or to the program.
//
// Each part declares its fields where it defines them, with `declareFields(part, {site,
// session, program})`. A field of the `site` group holds one site's data or a form or
// dialog opened for it: entering another site (and sign-out) sets it back to the value it
// had when the part was made. A `session` field holds what the signed-in account owns or
// typed: sign-out (and a new sign-in) sets it back. A `program` field outlives both (the
// screen shown, the theme, the switches of the settings, the scope record itself).
//
// `compose` joins the declarations of the parts, so the lists that site entry and sign-out
// use are gathered from them (`fieldScopesOf`). A field that no part classifies is found by
// `unclassifiedFields`; the tests walk the whole root component with it.
//
// A group is given as a list of field names, whose start values are taken from the part
// itself, or as a record of field names and the values they are set back to (for fields
// that another part defines). Start values are copied when declared and again at every
// clearing, so what a form had typed into a nested record never comes back.

export const FIELD_SCOPES = Symbol('fieldScopes');
export const SCOPES = Object.freeze(['site', 'session', 'program']);

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A copy of a start value: lists and records are copied deeply, everything else kept. */
export function freshValue(value) {
  if (value === null || typeof value !== 'object') return value;
  try {
    return structuredClone(value);
  } catch {
    return Array.isArray(value) ? [...value] : { ...value };
  }
}

function emptyScopes() {
  return { site: new Map(), session: new Map(), program: new Map() };
}

function freezeScopes(scopes) {
  return Object.freeze({ site: scopes.site, session: scopes.session, program: scopes.program });
}

function where(scopes, field) {
  return SCOPES.find((scope) => scopes[scope].has(field)) ?? null;
}

function addField(scopes, scope, field, value) {
  const already = where(scopes, field);
  if (already !== null) throw new Error(`field "${field}" is classified twice (${already} and ${scope})`);
  scopes[scope].set(field, freshValue(value));
}

/**
 * Whether `name` is a data field of `part`: its own, not an operation, not a read-only
 * getter. A getter with a setter holds state of its own (kept outside the reactive data),
 * so it is a field like any other.
 */
export function isDataField(part, name) {
  const descriptor = Object.getOwnPropertyDescriptor(part, name);
  if (!descriptor) return false;
  if ('value' in descriptor) return typeof descriptor.value !== 'function';
  return Boolean(descriptor.get && descriptor.set);
}

/** The names of every data field of `app` (operations and getters left out). */
export function dataFields(app) {
  return Object.keys(Object.getOwnPropertyDescriptors(app)).filter((name) => isDataField(app, name));
}

/**
 * Declares the fields of `part` and returns the part. A name given in a list must be a data
 * field of the part (unless `ownFieldsOnly` is false, for a part that classifies fields of
 * others: their start values are then not known here, which only `program` fields may
 * leave open); its current value is the value it is set back to.
 */
export function declareFields(part, declaration, { ownFieldsOnly = true } = {}) {
  const scopes = emptyScopes();
  const previous = part[FIELD_SCOPES];
  if (previous) for (const scope of SCOPES) for (const [f, v] of previous[scope]) scopes[scope].set(f, v);
  for (const scope of SCOPES) {
    const group = declaration[scope];
    if (group === undefined) continue;
    if (Array.isArray(group)) {
      for (const field of group) {
        const own = isDataField(part, field);
        if (!own && (ownFieldsOnly || scope !== 'program')) {
          throw new Error(`declared field "${field}" is not a field of the part`);
        }
        addField(scopes, scope, field, own && scope !== 'program' ? part[field] : undefined);
      }
    } else if (isRecord(group)) {
      for (const [field, value] of Object.entries(group)) addField(scopes, scope, field, scope === 'program' ? undefined : value);
    } else {
      throw new TypeError(`the ${scope} fields must be a list or a record`);
    }
  }
  // Enumerable, so a copy of the part made by spreading keeps its declaration.
  Object.defineProperty(part, FIELD_SCOPES, { value: freezeScopes(scopes), configurable: true, enumerable: true, writable: false });
  return part;
}

/** The declarations of two parts joined; a field classified by both is an error. */
export function joinFieldScopes(a, b) {
  const scopes = emptyScopes();
  for (const source of [a, b]) {
    if (!source) continue;
    for (const scope of SCOPES) for (const [field, value] of source[scope]) addField(scopes, scope, field, value);
  }
  return freezeScopes(scopes);
}

/** The classification of `app`'s fields (empty when nothing was declared). */
export function fieldScopesOf(app) {
  return app[FIELD_SCOPES] || freezeScopes(emptyScopes());
}

/** The data fields of `app` that no declaration classifies. */
export function unclassifiedFields(app) {
  const scopes = fieldScopesOf(app);
  return dataFields(app).filter((field) => where(scopes, field) === null);
}

/** The fields classified in `app` that it does not have (a renamed field, a typo). */
export function classifiedButMissing(app) {
  const scopes = fieldScopesOf(app);
  return SCOPES.flatMap((scope) => [...scopes[scope].keys()]).filter((field) => !isDataField(app, field));
}

/** The group `scope` of `app` as a record of field names and the values they are set back to. */
export function fieldsOfScope(app, scope) {
  return Object.fromEntries(fieldScopesOf(app)[scope]);
}

/** Sets every field of the group `scope` that `app` has back to its start value. */
export function clearFieldScope(app, scope) {
  for (const [field, value] of fieldScopesOf(app)[scope]) {
    if (field in app) app[field] = freshValue(value);
  }
}
