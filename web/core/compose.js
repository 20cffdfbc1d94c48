// Joins the parts of the root component (one per subsystem) into one object.
//
// Properties are copied by descriptor, so getters stay getters (evaluated against the
// joined object) instead of being read once as Object.assign would. Two parts defining
// the same name is a mistake and throws, naming the property. The parts' declarations of
// their fields (fields.js) are joined into one; a field classified twice throws too.

import { FIELD_SCOPES, joinFieldScopes } from './fields.js';

export function compose(...parts) {
  const target = {};
  let scopes = null;
  for (const part of parts) {
    const descriptors = Object.getOwnPropertyDescriptors(part);
    delete descriptors[FIELD_SCOPES];
    for (const key of Reflect.ownKeys(descriptors)) {
      if (Object.prototype.hasOwnProperty.call(target, key)) {
        throw new Error(`compose: "${String(key)}" is defined by more than one part`);
      }
    }
    Object.defineProperties(target, descriptors);
    if (part[FIELD_SCOPES]) scopes = joinFieldScopes(scopes, part[FIELD_SCOPES]);
  }
  if (scopes) Object.defineProperty(target, FIELD_SCOPES, { value: scopes, configurable: true, enumerable: true });
  return target;
}
