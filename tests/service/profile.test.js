import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, login, request, startService } from './helpers.js';

let service;
let session;
beforeAll(async () => {
  service = await startService();
  session = await login(service);
});
afterAll(() => service.close());

// A multipart body built by the platform's own FormData encoder.
async function multipart(parts) {
  const form = new FormData();
  for (const [name, value] of parts) {
    if (typeof value === 'string') form.append(name, value);
    else form.append(name, value.blob, value.filename);
  }
  const encoded = new Request('http://x/', { method: 'POST', body: form });
  return { body: Buffer.from(await encoded.arrayBuffer()), contentType: encoded.headers.get('content-type') };
}

async function upload(parts, token = session.token) {
  const { body, contentType } = await multipart(parts);
  return request(service, 'POST', '/api/v1/auth/upload-avatar', { token, body, headers: { 'Content-Type': contentType } });
}

const image = (type, size, filename = 'pic') => ({ blob: new Blob([Buffer.alloc(size, 7)], { type }), filename });

describe('profile', () => {
  it('returns the signed-in user', async () => {
    const res = await request(service, 'GET', '/api/v1/auth/me', { token: session.token });
    expect(res.body).toMatchObject({ success: true, user: { id: 1, email: DEMO_EMAIL, name: 'Dana Demo' } });
  });

  it('updates name and company, empty texts included', async () => {
    const res = await request(service, 'PUT', '/api/v1/auth/me', { token: session.token, json: { name: 'Dana D.', company: '' } });
    expect(res.body).toMatchObject({ success: true, user: { name: 'Dana D.', company: '' } });
    const me = await request(service, 'GET', '/api/v1/auth/me', { token: session.token });
    expect(me.body.user).toMatchObject({ name: 'Dana D.', company: '' });
  });

  it('refuses a name that is not text and changes nothing', async () => {
    const res = await request(service, 'PUT', '/api/v1/auth/me', { token: session.token, json: { name: 42, company: 'Changed' } });
    expect(res.status).toBe(400);
    const me = await request(service, 'GET', '/api/v1/auth/me', { token: session.token });
    expect(me.body.user.company).not.toBe('Changed');
  });
});

describe('avatar upload', () => {
  it('stores the picture, points the user at it and serves it back', async () => {
    const res = await upload([['avatar', image('image/png', 1234, 'me.png')]]);
    expect(res.body.success).toBe(true);
    const url = res.body.user.avatar_url;
    expect(url).toMatch(/^\/uploads\/avatars\/1-[0-9a-f]{16}\.png$/);
    const served = await request(service, 'GET', url);
    expect(served.status).toBe(200);
    expect(served.headers['content-type']).toBe('image/png');
    expect(served.headers['x-content-type-options']).toBe('nosniff');
    expect(served.raw.equals(Buffer.alloc(1234, 7))).toBe(true);
  });

  it('replaces the previous picture', async () => {
    const first = (await upload([['avatar', image('image/jpeg', 10)]])).body.user.avatar_url;
    const second = (await upload([['avatar', image('image/webp', 20)]])).body.user.avatar_url;
    expect(second).not.toBe(first);
    expect((await request(service, 'GET', first)).status).toBe(404);
    expect((await request(service, 'GET', second)).headers['content-type']).toBe('image/webp');
  });

  it.each([
    ['a file of exactly 2 MiB', () => [['avatar', image('image/gif', 2 * 1024 * 1024)]], 200, null],
    ['a file one byte over 2 MiB', () => [['avatar', image('image/png', 2 * 1024 * 1024 + 1)]], 413, 'file_too_large'],
    ['a BMP picture', () => [['avatar', image('image/bmp', 100)]], 400, 'invalid_format'],
    ['no avatar part', () => [['other', image('image/png', 100)]], 400, 'missing_file'],
    ['a text in the avatar part', () => [['avatar', 'just text']], 400, 'missing_file'],
  ])('answers %s', async (_, parts, status, code) => {
    const res = await upload(parts());
    expect(res.status).toBe(status);
    expect(res.body.success).toBe(status === 200);
    if (code) expect(res.body.error_code).toBe(code);
  });

  it('refuses a body that is not multipart, and a broken multipart body', async () => {
    const json = await request(service, 'POST', '/api/v1/auth/upload-avatar', { token: session.token, json: { avatar: 'x' } });
    expect(json.status).toBe(415);
    const broken = await request(service, 'POST', '/api/v1/auth/upload-avatar', {
      token: session.token,
      body: 'garbage',
      headers: { 'Content-Type': 'multipart/form-data; boundary=zz' },
    });
    expect(broken.status).toBe(400);
    expect(broken.body.success).toBe(false);
  });

  it('needs a token', async () => {
    const { body, contentType } = await multipart([['avatar', image('image/png', 10)]]);
    const res = await request(service, 'POST', '/api/v1/auth/upload-avatar', { body, headers: { 'Content-Type': contentType } });
    expect(res.status).toBe(401);
  });
});

describe('password change', () => {
  const change = (json) => request(service, 'POST', '/api/v1/auth/change-password', { token: session.token, json });

  it.each([
    ['a wrong current password', () => ({ current_password: 'wrong', new_password: 'newpass1' }), 'wrong_password'],
    ['an empty current password', () => ({ current_password: '', new_password: 'newpass1' }), 'wrong_password'],
    ['a new password of 5 characters', () => ({ current_password: service.demo.password, new_password: '12345' }), 'password_too_short'],
  ])('refuses %s and keeps the old one', async (_, body, code) => {
    const res = await change(body());
    expect(res.body).toMatchObject({ success: false, error_code: code });
    expect((await login(service)).success).toBe(true);
  });

  it('changes the password: the new one signs in, the old one no longer', async () => {
    const old = service.demo.password;
    const res = await change({ current_password: old, new_password: '123456' });
    expect(res.body.success).toBe(true);
    const withOld = await request(service, 'POST', '/api/v1/auth/login', { json: { email: DEMO_EMAIL, password: old } });
    expect(withOld.body.success).toBe(false);
    const withNew = await request(service, 'POST', '/api/v1/auth/login', { json: { email: DEMO_EMAIL, password: '123456' } });
    expect(withNew.body.success).toBe(true);
  });
});
