// The built pages' minifier: what it takes out, and what it must leave byte for byte.

import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { expandPartials } from '../../../web/build/html-partials.js';
import { minifyHtml } from '../../../web/build/html-minify.js';

const webRoot = path.resolve(__dirname, '../../../web');

describe('minifyHtml', () => {
  it.each([
    ['indentation between tags', '<ul>\n    <li>a</li>\n    <li>b</li>\n  </ul>', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>'],
    ['a run of spaces in text', '<p>one   two</p>', '<p>one two</p>'],
    ['comments', '<p>a<!-- note --></p><!--\n  more\n-->', '<p>a</p>'],
    ['line breaks between attributes', '<div\n  class="x"\n  x-show="open"\n>', '<div class="x" x-show="open">'],
    ['space before the end of a tag', '<b class="x" >t</b >', '<b class="x">t</b>'],
    ['the space before "/>" (it ends an unquoted value)', '<img src=a.png />', '<img src=a.png />'],
  ])('takes out %s', (_name, html, expected) => {
    expect(minifyHtml(html)).toBe(expected);
  });

  it.each([
    ['attribute values, with ">" and line breaks in them', `<div x-data="{\n  a: 1 }" @click="n > 2 ? go('a  b') : stay()" title='x\n  y'>`],
    ['a script', '<script>\n  // a comment <b>\n  const s = "a   b";\n</script>'],
    ['a style', '<style>\n  a > b  { color: red }\n</style>'],
    ['a pre block', '<pre>\n  keep   this\n</pre>'],
    ['a textarea', '<textarea name="t">  typed\n  text</textarea>'],
    ['a doctype', '<!doctype html>'],
    ['a "<" that starts no tag', '<p>1 < 2</p>'],
  ])('leaves %s as it is', (_name, html) => {
    expect(minifyHtml(html)).toBe(html);
  });

  it.each([
    ['a tag never closed', '<div class="a'],
    ['a comment never closed', '<!-- open'],
    ['a script never closed', '<script>let a;'],
  ])('stops on %s', (_name, html) => {
    expect(() => minifyHtml(html)).toThrow(/never closed/);
  });

  it('gives the main page the same elements, attributes and texts, shorter', () => {
    const page = expandPartials(fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8'), webRoot);
    const small = minifyHtml(page);
    expect(small.length).toBeLessThan(page.length * 0.95);
    const shape = (html) => {
      const doc = new JSDOM(html).window.document;
      const out = [];
      const walk = (root) => {
        for (const el of root.querySelectorAll('*')) {
          out.push([el.tagName, ...[...el.attributes].map((a) => `${a.name}=${a.value}`)].join(' '));
          const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data.replace(/\s+/g, ' ').trim());
          out.push(own.filter(Boolean).join('|'));
          if (['SCRIPT', 'STYLE', 'PRE', 'TEXTAREA'].includes(el.tagName)) out.push(el.textContent);
          if (el.tagName === 'TEMPLATE') walk(el.content);
        }
      };
      walk(doc);
      return out;
    };
    expect(shape(small)).toEqual(shape(page));
  });
});
