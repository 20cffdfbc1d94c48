// Release signing for the stand-in's update demo: a test key pair and signatures in the
// minisign format that the console's updater checks (Ed25519 over the BLAKE2b-512 hash of
// the package, and a global signature over the signature and its trusted comment).
//
// The key file is JSON: { "keyId": 16 hex digits (the minisign id, as printed),
// "seed": 64 hex digits (the Ed25519 seed) }. It is a test key: the demo build and the
// tests trust it; release builds never do.
import { createHash, createPrivateKey, createPublicKey, randomBytes, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';

// DER prefix of a PKCS #8 Ed25519 private key; the 32-byte seed follows.
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');

function keyIdBytes(keyIdHex) {
  // minisign prints the id as a little-endian 64-bit number.
  return Buffer.from(keyIdHex, 'hex').reverse();
}

export function generateKeyFile() {
  return { keyId: randomBytes(8).toString('hex').toUpperCase(), seed: randomBytes(32).toString('hex') };
}

export function loadKey(keyFile) {
  const record = typeof keyFile === 'string' ? JSON.parse(readFileSync(keyFile, 'utf8')) : keyFile;
  if (!/^[0-9A-F]{16}$/.test(record?.keyId ?? '') || !/^[0-9a-f]{64}$/.test(record?.seed ?? '')) {
    throw new Error('update key: expected { keyId: 16 upper-case hex digits, seed: 64 hex digits }');
  }
  const privateKey = createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, Buffer.from(record.seed, 'hex')]), format: 'der', type: 'pkcs8' });
  const raw = Buffer.from(createPublicKey(privateKey).export({ format: 'jwk' }).x, 'base64url');
  return { keyId: record.keyId, privateKey, publicKeyRaw: raw };
}

/** The two-line minisign public key file (114 bytes). */
export function publicKeyFile(key) {
  const line = Buffer.concat([Buffer.from('Ed'), keyIdBytes(key.keyId), key.publicKeyRaw]).toString('base64');
  return `untrusted comment: minisign public key: ${key.keyId}\n${line}\n`;
}

/** The trusted comment the release tooling writes: it names the file and the version. */
export function trustedComment({ file, version, timestamp = Math.floor(Date.now() / 1000) }) {
  return `timestamp:${timestamp}\tfile:${file}\tversion:${version}`;
}

/** The text of a ".minisig" file for `data`, pre-hashed form. */
export function signRelease(key, data, comment) {
  const hash = createHash('blake2b512').update(data).digest();
  const signature = sign(null, hash, key.privateKey);
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment, 'utf8')]), key.privateKey);
  const line = Buffer.concat([Buffer.from('ED'), keyIdBytes(key.keyId), signature]).toString('base64');
  return `untrusted comment: signature from the stand-in's test key\n${line}\ntrusted comment: ${comment}\n${global.toString('base64')}\n`;
}
