import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expandPartials } from '../../../web/build/html-partials.js';

let root;

beforeAll(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'partials-'));
  fs.mkdirSync(path.join(root, 'chat'));
  fs.writeFileSync(path.join(root, 'chat', 'list.html'), '<ul>\n<!-- @include chat/item.html -->\n</ul>');
  fs.writeFileSync(path.join(root, 'chat', 'item.html'), '<li x-text="c.name"></li>');
  fs.writeFileSync(path.join(root, 'loop.html'), '<!-- @include loop.html -->');
});

afterAll(() => fs.rmSync(root, { recursive: true, force: true }));

describe('expandPartials', () => {
  it('replaces include comments by the partials, nested ones too', () => {
    const out = expandPartials('<main><!-- @include chat/list.html --></main>', root);
    expect(out).toBe('<main><ul>\n<li x-text="c.name"></li>\n</ul></main>');
  });

  it('leaves other comments alone', () => {
    expect(expandPartials('<!-- note --><p></p>', root)).toBe('<!-- note --><p></p>');
  });

  it.each([
    ['a missing partial', '<!-- @include chat/none.html -->', 'cannot be read'],
    ['a path leaving the web root', '<!-- @include ../etc/passwd -->', 'must be a path inside the web root'],
    ['an absolute path', '<!-- @include /etc/passwd -->', 'must be a path inside the web root'],
    ['a partial that includes itself', '<!-- @include loop.html -->', 'includes itself'],
  ])('stops on %s', (_name, html, message) => {
    expect(() => expandPartials(html, root)).toThrow(message);
  });
});
