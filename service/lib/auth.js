// Bearer check: `Authorization: Bearer <token>`, where the token is a session
// token issued at sign-in or the user's api key.
import { fail } from './envelope.js';

export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1] : null;
}

export function requireAuth(state) {
  return (req, res, next) => {
    const user = state.userByToken(bearerToken(req));
    if (!user) {
      fail(res, 401, 'Unauthorized', 'unauthorized');
      return;
    }
    req.user = user;
    next();
  };
}
