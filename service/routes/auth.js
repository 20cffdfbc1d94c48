// Sign-in and registration with e-mail and password.
import { Router } from 'express';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { MAX_PASSWORD, isEmail, isText, optionalText } from '../lib/validate.js';

export const MIN_REGISTER_PASSWORD = 8;

export function authRoutes({ state }) {
  const r = Router();

  r.post('/auth/login', async (req, res) => {
    const { email, password } = bodyOf(req);
    if (!isText(email, { min: 1, max: 254 }) || !isText(password, { min: 1, max: MAX_PASSWORD })) {
      return fail(res, 400, 'Email and password are required', 'missing_fields');
    }
    const user = state.userByEmail(email);
    if (!user || !(await state.checkPassword(user, password))) {
      return fail(res, 401, 'Invalid email or password', 'invalid_credentials');
    }
    return ok(res, { token: state.issueSession(user), user: state.profile(user) });
  });

  r.post('/auth/register', async (req, res) => {
    const body = bodyOf(req);
    const name = optionalText(body.name, 100);
    const company = optionalText(body.company, 200);
    if (!name) return fail(res, 400, 'Name is required', 'missing_fields');
    if (!isEmail(body.email)) return fail(res, 400, 'A valid email is required', 'invalid_email');
    if (!isText(body.password, { min: MIN_REGISTER_PASSWORD, max: MAX_PASSWORD })) {
      return fail(res, 400, `Password must be at least ${MIN_REGISTER_PASSWORD} characters`, 'password_too_short');
    }
    if (company === null) return fail(res, 400, 'Company must be a text', 'invalid_body');
    if (state.userByEmail(body.email)) return fail(res, 409, 'Email already registered', 'email_taken');
    const user = await state.addUser({ email: body.email.trim(), name, company: company ?? '', password: body.password });
    return ok(res, { token: state.issueSession(user), user: state.profile(user) });
  });

  return r;
}
