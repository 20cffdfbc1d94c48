// The pop-up page reads what it shows from its query, with defaults, and shows it as text.

import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';

const html = fs.readFileSync(path.resolve(__dirname, '../../web/notification.html'), 'utf8');

function open(query) {
  const dom = new JSDOM(html, { url: `http://localhost/notification.html${query}`, runScripts: 'dangerously' });
  const doc = dom.window.document;
  const text = (id) => doc.getElementById(id).textContent;
  return {
    type: text('type-line'),
    name: text('name-line'),
    text: text('text-line'),
    card: doc.getElementById('card'),
    doc,
  };
}

describe('notification.html', () => {
  // [query, type line, name line, text line, theme, accent]
  it.each([
    ['', 'Message', 'Visitor', 'New chat waiting!', 'theme-message', '#6366f1'],
    ['?type=transfer_request', 'New chat', 'Visitor', 'New chat waiting!', 'theme-transfer', '#f59e0b'],
    [
      '?type=visitor_message&name=Anna&text=Hello%20there&typeLabel=Nachricht&color=%2310b981',
      'Nachricht',
      'Anna',
      'Hello there',
      'theme-message',
      '#10b981',
    ],
    ['?name=&text=&emptyMsg=(empty%20message)', 'Message', 'Visitor', '(empty message)', 'theme-message', '#6366f1'],
  ])('query "%s"', (query, type, name, text, theme, accent) => {
    const page = open(query);
    expect([page.type, page.name, page.text]).toEqual([type, name, text]);
    expect(page.card.classList.contains(theme)).toBe(true);
    expect(page.card.style.getPropertyValue('--accent')).toBe(accent);
  });

  it('shows markup in the query as the characters it is made of', () => {
    const name = '<img src=x onerror="window.hit=1">';
    const text = '<b>bold</b> & <script>window.hit=2</script>';
    const page = open(`?name=${encodeURIComponent(name)}&text=${encodeURIComponent(text)}`);
    expect(page.name).toBe(name);
    expect(page.text).toBe(text);
    expect(page.doc.querySelectorAll('#card img, #card b, #card script')).toHaveLength(0);
    expect(page.doc.defaultView.hit).toBeUndefined();
  });
});
