// Sign-in links of the console's own scheme: the token and the user record
// (JSON with every non-ASCII character as a \u escape, then standard Base64,
// then percent-encoded as a query value).
export const SIGNIN_LINK_PREFIX = 'nemla-operator://auth/callback';

export function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

export function signInLink(token, user) {
  const encodedUser = Buffer.from(asciiJson(user), 'latin1').toString('base64');
  return `${SIGNIN_LINK_PREFIX}?token=${encodeURIComponent(token)}&user=${encodeURIComponent(encodedUser)}`;
}
