// Browser sign-in: the console opens the sign-in page with a poll token of its
// own making and polls until the page has signed the user in. The stand-in's
// page asks for e-mail and password; the test control can complete it too.
import express, { Router } from 'express';
import { fail, ok } from '../lib/envelope.js';
import { escapeHtml, page } from '../lib/html.js';
import { MAX_PASSWORD, isText } from '../lib/validate.js';

const POLL_TOKEN = /^[0-9a-z]{6,64}$/;
// A completed sign-in that nobody collects is forgotten after this long.
const COMPLETED_TTL_MS = 10 * 60_000;

export function isPollToken(value) {
  return typeof value === 'string' && POLL_TOKEN.test(value);
}

// Marks the sign-in of `pollToken` as done for `user`; the next poll collects it.
export function completeBrowserSignIn(state, pollToken, user) {
  state.browserSignIns.set(pollToken, { userId: user.id, at: Date.now() });
}

function collect(state, pollToken) {
  const entry = state.browserSignIns.get(pollToken);
  if (!entry) return null;
  state.browserSignIns.delete(pollToken);
  if (Date.now() - entry.at > COMPLETED_TTL_MS) return null;
  return state.userById(entry.userId);
}

function signInForm(pollToken, error = '') {
  return page(
    'Sign in',
    `<h1>Sign in to Nemla.Chat</h1>
<p class="note">Local stand-in of the browser sign-in.</p>
${error ? `<p class="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/auth/google/plimo">
<input type="hidden" name="poll_token" value="${escapeHtml(pollToken)}">
<label for="email">E-mail</label><input id="email" name="email" type="email" required>
<label for="password">Password</label><input id="password" name="password" type="password" required>
<button type="submit">Sign in</button></form>`,
  );
}

export function browserSignInRoutes({ state }) {
  const api = Router();
  api.get('/auth/plimo-poll', (req, res) => {
    const pollToken = req.query.token;
    if (!isPollToken(pollToken)) return fail(res, 400, 'Invalid poll token', 'invalid_poll_token');
    const user = collect(state, pollToken);
    if (!user) return fail(res, 200, 'Sign-in not completed yet', 'pending', { pending: true });
    return ok(res, { token: state.issueSession(user), user: state.profile(user) });
  });

  const pages = Router();
  pages.get('/auth/google/plimo', (req, res) => {
    const pollToken = req.query.poll_token;
    if (!isPollToken(pollToken)) return res.status(400).type('html').send(page('Sign in', '<p class="error">Invalid sign-in request.</p>'));
    return res.type('html').send(signInForm(pollToken));
  });
  pages.post('/auth/google/plimo', express.urlencoded({ extended: false, limit: '16kb' }), async (req, res) => {
    const { poll_token: pollToken, email, password } = req.body ?? {};
    if (!isPollToken(pollToken)) return res.status(400).type('html').send(page('Sign in', '<p class="error">Invalid sign-in request.</p>'));
    const user = isText(email, { min: 1, max: 254 }) ? state.userByEmail(email) : null;
    const good = user && isText(password, { min: 1, max: MAX_PASSWORD }) && (await state.checkPassword(user, password));
    if (!good) return res.status(401).type('html').send(signInForm(pollToken, 'Invalid email or password'));
    completeBrowserSignIn(state, pollToken, user);
    return res.type('html').send(page('Signed in', '<h1>Signed in</h1><p class="note">You can return to the Nemla.Chat Operator app.</p>'));
  });
  pages.get('/auth/forgot-password', (req, res) => {
    res.type('html').send(
      page('Password reset', '<h1>Password reset</h1><p class="note">The local stand-in service sends no e-mail. Its account passwords are printed in the terminal where it runs.</p>'),
    );
  });

  return { api, pages };
}
