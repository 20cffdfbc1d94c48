// Where the front end turns text into markup. Every file of web/ (the built pages left out)
// is read: each place that inserts markup is listed below with the builder it takes its
// markup from, and no other file inserts any. The builders themselves escape what they are
// given, so nothing a visitor, an operator or the service writes is shown as markup.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { formatMessage } from '../../web/chat/pane.js';
import { ratingBadgeMarkup } from '../../web/reports/history.js';
import { scoreIconMarkup } from '../../web/reports/ratings.js';
import { REPO_ROOT, webSourceFiles } from './web-files.js';

// Everything that makes markup of a text: Alpine's x-html, the DOM's HTML setters and
// parsers, and document.write.
const SINK = new RegExp(
  [
    String.raw`\bx-html\s*=\s*"([^"]*)"`,
    String.raw`\bv-html\b`,
    String.raw`\.(?:inner|outer)HTML\s*(?:=(?!=)|\+=)\s*([^;\n]*)`,
    String.raw`\binsertAdjacentHTML\s*\(`,
    String.raw`\bcreateContextualFragment\s*\(`,
    String.raw`\bparseFromString\s*\(`,
    String.raw`\bdocument\.write(?:ln)?\s*\(`,
    String.raw`\bsrcdoc\b`,
  ].join('|'),
  'g',
);

/** The places of `text` that insert markup: the bound expression or the assigned value, else the call. */
function sinksOf(text) {
  return [...text.matchAll(SINK)].map((m) => (m[1] ?? m[2] ?? m[0]).trim());
}

// The places allowed to insert markup, file by file, each with its builder.
const ALLOWED = {
  'web/chat/pane.js': ['formatMessage(this._mainText(m))', 'formatMessage(this._subText(m))'],
  'web/reports/templates/dialogs.html': [
    "ratingBadge(record.rating_score, 'sm')",
    "ratingBadge(row.entry.score, 'lg')",
    'formatMessage(row.entry.content)',
  ],
  'web/reports/templates/ratings.html': ['ratingsScoreIcon(rating.score)'],
};

// Every text file of web/: pages, templates, scripts, styles, pictures, language files.
const FILES = webSourceFiles(/\.(html|js|mjs|css|svg|json)$/);

describe('markup in the front end', () => {
  it('the scanner finds every kind of markup insertion, and plain text bindings not', () => {
    const sample = [
      '<p x-html="formatMessage(m.text)"></p>',
      '<p x-text="m.text"></p>',
      'el.innerHTML = build(x);',
      'el.outerHTML += more',
      "if (el.innerHTML === '') return;",
      "el.insertAdjacentHTML('beforeend', s);",
      'range.createContextualFragment(s)',
      "new DOMParser().parseFromString(s, 'text/html')",
      'document.write(s)',
      'frame.srcdoc = s',
      'el.textContent = s',
    ].join('\n');
    expect(sinksOf(sample)).toEqual([
      'formatMessage(m.text)',
      'build(x)',
      'more',
      'insertAdjacentHTML(',
      'createContextualFragment(',
      'parseFromString(',
      'document.write(',
      'srcdoc',
    ]);
  });

  it('reads every part of the front end, and the files the table names', () => {
    for (const dir of ['account', 'admin', 'chat', 'core', 'notify', 'realtime', 'reports', 'public']) {
      expect(FILES.some((f) => f.startsWith(`web/${dir}/`)), dir).toBe(true);
    }
    expect(FILES).toContain('web/index.html');
    expect(FILES.some((f) => f.startsWith('web/dist/'))).toBe(false);
    for (const file of Object.keys(ALLOWED)) expect(FILES).toContain(file);
  });

  it.each(FILES)('%s inserts markup only where the table allows it', (file) => {
    const text = readFileSync(path.join(REPO_ROOT, file), 'utf8');
    expect(sinksOf(text)).toEqual(ALLOWED[file] ?? []);
  });
});

// Texts that would become markup, an event handler or a broken attribute if they were not
// escaped.
const HOSTILE = [
  '<img src=x onerror="alert(1)">',
  '</span><script>alert(1)</script>',
  'https://shop.example/?q="><img src=x onerror=alert(1)>',
  'https://shop.example/" onmouseover="alert(1)',
  "x' onclick='alert(1)",
];

// Each builder the table's places use, with the elements its own markup is made of.
const BUILDERS = [
  ['formatMessage (chat pane, transcript)', (v) => formatMessage(v), ['A', 'BR']],
  ['ratingBadge (history)', (v) => ratingBadgeMarkup(v, v), ['SPAN', 'svg', 'circle', 'line', 'path']],
  ['ratingsScoreIcon (ratings)', (v) => scoreIconMarkup(v), ['SPAN', 'svg', 'circle', 'line', 'path']],
];

describe.each(BUILDERS)('%s', (_name, build, own) => {
  it.each(HOSTILE)('keeps %j from becoming markup', (hostile) => {
    const box = document.createElement('div');
    box.innerHTML = build(hostile);
    const elements = [...box.querySelectorAll('*')];
    expect(elements.filter((el) => !own.includes(el.tagName)).map((el) => el.tagName)).toEqual([]);
    const handlers = elements.flatMap((el) => el.getAttributeNames().filter((n) => /^on/i.test(n)));
    expect(handlers).toEqual([]);
  });
});

describe('formatMessage', () => {
  it.each(HOSTILE)('shows %j as the very text it is', (hostile) => {
    const box = document.createElement('div');
    box.innerHTML = formatMessage(hostile);
    expect(box.textContent).toBe(hostile);
    for (const link of box.querySelectorAll('a')) expect(link.getAttribute('href')).toMatch(/^https:\/\/shop\.example\//);
  });
});
