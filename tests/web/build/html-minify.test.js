// @vitest-environment node
//
// The built pages' minifier: what it takes out, and what it must leave byte for byte.

import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { expandPartials } from '../../../web/build/html-partials.js';
import vm from 'node:vm';
import { minifyHtml, minifyPage } from '../../../web/build/html-minify.js';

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
    // Two parses of the whole page: seconds on a loaded machine.
  }, 60_000);
});

describe('minifyPage', () => {
  const inner = (html, name) => new RegExp(`<${name}[^>]*>([\\s\\S]*?)</${name}>`).exec(html)[1];

  it('minifies an inline classic script and keeps its top-level names for the other scripts', async () => {
    const code = "\n  // Greets.\n  function greet(name) {\n    const text = 'hi ' + name;\n    return text;\n  }\n";
    const out = await minifyPage(`<body><script>${code}</script></body>`);
    const small = inner(out, 'script');
    expect(small.length).toBeLessThan(code.length / 2);
    expect(small).not.toContain('Greets');
    const run = (src) => {
      const context = vm.createContext({});
      vm.runInContext(src, context);
      return context.greet('Ann');
    };
    expect(run(small)).toBe(run(code));
  });

  it('minifies an inline module script and an inline style', async () => {
    const out = await minifyPage(
      '<head><style>\n  a > b  {\n    color: #ff0000;\n  }\n</style></head><script type="module">\n  const n = 1 + 2;\n  console.log(n);\n</script>',
    );
    expect(inner(out, 'style')).toBe('a>b{color:red}');
    expect(inner(out, 'script')).toBe('console.log(3);');
  });

  it.each([
    ['a script with src', '<script src="/i18n.js"></script>'],
    ['a script of another type', '<script type="text/x-template">\n  <b>  a  </b>\n</script>'],
    ['a pre block', '<pre>\n  keep   this\n</pre>'],
    ['a textarea', '<textarea name="t">  typed\n  text</textarea>'],
    ['an empty script', '<script> </script>'],
  ])('leaves %s as it is', async (_name, html) => {
    expect(await minifyPage(html)).toBe(html);
  });

  it('never writes a closing tag into a script where joined strings would make one', async () => {
    const out = await minifyPage('<script>\n  var s = "<" + "/script>";\n</script>');
    expect(out.match(/<\/script/gi)).toHaveLength(1);
    const context = vm.createContext({});
    vm.runInContext(inner(out, 'script'), context);
    expect(context.s).toBe('</script>');
  });

  it('stops the build on an inline script that does not parse', async () => {
    await expect(minifyPage('<script>let = ;</script>')).rejects.toThrow();
  });

  it('gives the pop-up page the same markup, with its script and style shorter and still valid', async () => {
    const page = fs.readFileSync(path.join(webRoot, 'notification.html'), 'utf8');
    const small = await minifyPage(page);
    expect(minifyHtml(small.replace(inner(small, 'script'), '').replace(inner(small, 'style'), ''))).toBe(
      minifyHtml(page.replace(inner(page, 'script'), '').replace(inner(page, 'style'), '')),
    );
    expect(inner(small, 'script').length).toBeLessThan(inner(page, 'script').length * 0.8);
    expect(inner(small, 'style').length).toBeLessThan(inner(page, 'style').length * 0.8);
    expect(() => new vm.Script(inner(small, 'script'))).not.toThrow();
  });
});
