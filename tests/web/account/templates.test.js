// The sign-in, registration and site-selector templates: texts from the language files,
// the standard form checks.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { WEB_DIR } from './auth-fixture.js';

const read = (name) => readFileSync(path.join(WEB_DIR, 'account', 'templates', name), 'utf8');
const parse = (name) => new DOMParser().parseFromString(`<div>${read(name)}</div>`, 'text/html');

describe('sign-in form', () => {
  const doc = parse('login.html');
  const input = (n) => doc.querySelector(`form[data-form="login"] input[name="${n}"]`);

  it('is the login page, submitted through doLogin', () => {
    expect(doc.querySelector('section').getAttribute('data-page')).toBe('login');
    expect(doc.querySelector('form').getAttribute('@submit.prevent')).toBe('doLogin()');
  });

  it('asks for a well-formed e-mail and a password', () => {
    expect(input('email').type).toBe('email');
    expect(input('email').required).toBe(true);
    expect(input('email').getAttribute('x-model')).toBe('loginEmail');
    expect(input('password').type).toBe('password');
    expect(input('password').required).toBe(true);
    expect(input('password').getAttribute('x-model')).toBe('loginPassword');
  });

  it('disables both sign-in buttons while signing in', () => {
    expect(doc.querySelector('[data-action="login"]').getAttribute(':disabled')).toBe('loginLoading');
    expect(doc.querySelector('[data-action="google-login"]').getAttribute(':disabled')).toBe('loginLoading');
  });
});

describe('registration form', () => {
  const doc = parse('register.html');
  const input = (n) => doc.querySelector(`form[data-form="register"] input[name="${n}"]`);

  it.each([
    ['name', 'regName', true, null],
    ['email', 'regEmail', true, null],
    ['password', 'regPassword', true, '8'],
    ['password-confirm', 'regPasswordConfirm', true, '8'],
    ['company', 'regCompany', false, null],
  ])('%s: bound to %s, required %s, minimum length %s', (n, model, required, minlength) => {
    expect(input(n).getAttribute('x-model')).toBe(model);
    expect(input(n).required).toBe(required);
    expect(input(n).getAttribute('minlength')).toBe(minlength);
  });

  it('its browser sign-in button follows regLoading, not loginLoading', () => {
    expect(doc.querySelector('[data-action="google-signup"]').getAttribute(':disabled')).toBe('regLoading');
    expect(doc.querySelector('[data-action="register"]').getAttribute(':disabled')).toBe('regLoading');
  });
});
