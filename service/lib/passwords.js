// Password hashing for the in-memory accounts (scrypt with a per-password salt).
import { randomBytes, scrypt, timingSafeEqual } from 'node:crypto';

const KEY_LENGTH = 32;
// Lighter than the library default: the accounts live only as long as the
// process, and tests start many instances.
const COST = { N: 4096 };

function derive(password, salt) {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, KEY_LENGTH, COST, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await derive(password, salt);
  return { salt: salt.toString('hex'), key: key.toString('hex') };
}

export async function verifyPassword(password, record) {
  if (typeof password !== 'string' || !record) return false;
  const key = await derive(password, Buffer.from(record.salt, 'hex'));
  return timingSafeEqual(key, Buffer.from(record.key, 'hex'));
}

// A password for an account that has none configured: random per start.
export function generatePassword() {
  return randomBytes(9).toString('base64url');
}
