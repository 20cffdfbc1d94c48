// Joins the parts of the root component (one per subsystem) into one object.
//
// Properties are copied by descriptor, so getters stay getters (evaluated against the
// joined object) instead of being read once as Object.assign would. Two parts defining
// the same name is a mistake and throws, naming the property.

export function compose(...parts) {
  const target = {};
  for (const part of parts) {
    const descriptors = Object.getOwnPropertyDescriptors(part);
    for (const key of Reflect.ownKeys(descriptors)) {
      if (Object.prototype.hasOwnProperty.call(target, key)) {
        throw new Error(`compose: "${String(key)}" is defined by more than one part`);
      }
    }
    Object.defineProperties(target, descriptors);
  }
  return target;
}
