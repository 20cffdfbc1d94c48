// The pop-up page: what it shows from its query (with defaults, as text only), its buttons,
// the two events it sends to the main window, how it closes, and its own 10 s timer.

import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';

const html = fs.readFileSync(path.resolve(__dirname, '../../web/notification.html'), 'utf8');

/**
 * Opens the page with `query`. With `shell`, a recording stand-in of the platform's global
 * page object is there before the page's script runs; `fail` names the operations that
 * reject. The page's timers are recorded rather than run.
 */
function open(query, { shell = true, label = 'notif-1700000000000', fail = [], storedLang = null } = {}) {
  const calls = [];
  const timers = [];
  let windowClosed = 0;
  const dom = new JSDOM(html, {
    url: `http://localhost/notification.html${query}`,
    runScripts: 'dangerously',
    beforeParse(window) {
      if (storedLang !== null) window.localStorage.setItem('nm_lang', storedLang);
      window.setTimeout = (fn, ms) => {
        timers.push({ fn, ms, cleared: false });
        return timers.length;
      };
      window.clearTimeout = (id) => {
        if (timers[id - 1]) timers[id - 1].cleared = true;
      };
      window.close = () => {
        windowClosed += 1;
      };
      window.console.error = (...args) => calls.push({ cmd: 'console.error', args });
      if (!shell) return;
      const invoke = (cmd, args = {}) => {
        calls.push({ cmd, args });
        return fail.includes(cmd) ? Promise.reject(new Error(`${cmd} refused`)) : Promise.resolve(null);
      };
      window.__NEMLA__ = {
        invoke,
        event: {
          emit: (event, payload) => invoke('event.emit', { event, payload }),
          listen: () => Promise.resolve(() => {}),
        },
        metadata: { currentWindow: { label } },
      };
    },
  });
  const doc = dom.window.document;
  const text = (id) => doc.getElementById(id).textContent;
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return {
    window: dom.window,
    doc,
    calls,
    timers,
    get windowClosed() {
      return windowClosed;
    },
    settle,
    type: text('type-line'),
    name: text('name-line'),
    text: text('text-line'),
    icon: text('icon'),
    open: doc.getElementById('open-btn'),
    accept: doc.getElementById('accept-btn'),
    card: doc.getElementById('card'),
    async click(id) {
      doc.getElementById(id).click();
      for (let i = 0; i < 5; i++) await settle();
    },
  };
}

const emitted = (page) => page.calls.filter((c) => c.cmd === 'event.emit').map((c) => [c.args.event, c.args.payload]);

describe('the language of the pop-up', () => {
  // [query, language the operator chose last, the page's lang, the close mark's name]
  it.each([
    ['', null, 'en', 'Close'],
    ['?lang=de&closeBtn=Schlie%C3%9Fen', null, 'de', 'Schließen'],
    ['?lang=uk&closeBtn=%D0%97%D0%B0%D0%BA%D1%80%D0%B8%D1%82%D0%B8', 'ru', 'uk', 'Закрити'],
    ['?closeBtn=Fermer', 'fr', 'fr', 'Fermer'],
    ['?lang=xx', 'pl', 'pl', 'Close'],
    ['?lang=%22%3E%3Cb%3E', null, 'en', 'Close'],
    ['?lang=', 'klingon', 'en', 'Close'],
  ])('query %j with %j chosen: lang %s, close mark %j', (query, storedLang, lang, close) => {
    const page = open(query, { storedLang });
    expect(page.doc.documentElement.getAttribute('lang')).toBe(lang);
    const mark = page.doc.getElementById('close-btn');
    expect(mark.getAttribute('aria-label')).toBe(close);
    expect(mark.getAttribute('title')).toBe(close);
    expect(mark.textContent).toBe('✕');
  });
});

describe('what the pop-up shows', () => {
  // [query, type line, name line, text line, theme, accent, icon, open label, accept label or null]
  it.each([
    ['', 'Message', 'Visitor', 'New chat waiting!', 'theme-message', '#6366f1', '✉', 'Open', null],
    ['?type=transfer_request', 'New chat', 'Visitor', 'New chat waiting!', 'theme-transfer', '#f59e0b', '💬', 'Open', '✓ Accept'],
    ['?type=transfer_request&acceptBtn=', 'New chat', 'Visitor', 'New chat waiting!', 'theme-transfer', '#f59e0b', '💬', 'Open', '✓ Accept'],
    [
      '?type=transfer_request&name=Anna&text=Hi&typeLabel=Neuer%20Chat&openBtn=%C3%96ffnen&acceptBtn=Annehmen&color=%23ff0000',
      'Neuer Chat',
      'Anna',
      'Hi',
      'theme-transfer',
      '#ff0000',
      '💬',
      'Öffnen',
      '✓ Annehmen',
    ],
    [
      '?type=visitor_message&name=Anna&text=Hello%20there&typeLabel=Nachricht&color=%2310b981',
      'Nachricht',
      'Anna',
      'Hello there',
      'theme-message',
      '#10b981',
      '✉',
      'Open',
      null,
    ],
    ['?type=other&name=&text=&emptyMsg=(empty%20message)', 'Message', 'Visitor', '(empty message)', 'theme-message', '#6366f1', '✉', 'Open', null],
  ])('query "%s"', (query, type, name, text, theme, accent, icon, openLabel, acceptLabel) => {
    const page = open(query);
    expect([page.type, page.name, page.text, page.icon]).toEqual([type, name, text, icon]);
    expect(page.card.classList.contains(theme)).toBe(true);
    expect(page.card.style.getPropertyValue('--accent')).toBe(accent);
    expect(page.open.textContent).toBe(openLabel);
    expect(page.accept.hidden).toBe(acceptLabel === null);
    if (acceptLabel !== null) expect(page.accept.textContent).toBe(acceptLabel);
  });

  it('shows markup in the query as the characters it is made of', () => {
    const name = '<img src=x onerror="window.hit=1">';
    const text = '<b>bold</b> & <script>window.hit=2</script>';
    const typeLabel = '<i>type</i>';
    const openBtn = '<u>open</u>';
    const page = open(
      `?type=transfer_request&name=${encodeURIComponent(name)}&text=${encodeURIComponent(text)}` +
        `&typeLabel=${encodeURIComponent(typeLabel)}&openBtn=${encodeURIComponent(openBtn)}&acceptBtn=${encodeURIComponent('<s>a</s>')}`,
    );
    expect([page.name, page.text, page.type, page.open.textContent, page.accept.textContent]).toEqual([
      name,
      text,
      typeLabel,
      openBtn,
      '✓ <s>a</s>',
    ]);
    expect(page.doc.querySelectorAll('#card img, #card b, #card script, #card i, #card u, #card s')).toHaveLength(0);
    expect(page.window.hit).toBeUndefined();
  });

  it('offers the page functions and its own label', () => {
    const page = open('?label=notif-42');
    expect(typeof page.window.doAction).toBe('function');
    expect(typeof page.window.closeMe).toBe('function');
    expect(page.window.myLabel).toBe('notif-42');
  });
});

describe('buttons and events', () => {
  it('Open sends the action first, then "notif-closed", then closes its window', async () => {
    const page = open('?type=visitor_message&convId=42&label=notif-7', { label: 'notif-7' });
    await page.click('open-btn');
    expect(page.calls.map((c) => c.cmd)).toEqual(['event.emit', 'event.emit', 'window.close']);
    expect(emitted(page)).toEqual([
      ['notification-action', { action: 'open', convId: '42' }],
      ['notif-closed', { label: 'notif-7' }],
    ]);
    expect(page.calls[2].args).toEqual({ label: 'notif-7' });
  });

  it('Accept sends "accept"; without a query the conversation is "0"', async () => {
    const page = open('?type=transfer_request&label=notif-8');
    await page.click('accept-btn');
    expect(emitted(page)[0]).toEqual(['notification-action', { action: 'accept', convId: '0' }]);
  });

  it('acts once: a double click on Accept, or Accept then Open, sends one action', async () => {
    for (const second of ['accept-btn', 'open-btn']) {
      const page = open('?type=transfer_request&convId=12&label=notif-10', { fail: ['window.close'] });
      page.accept.click();
      page.doc.getElementById(second).click();
      for (let i = 0; i < 5; i++) await page.settle();
      const actions = emitted(page).filter(([name]) => name === 'notification-action');
      expect(actions).toEqual([['notification-action', { action: 'accept', convId: '12' }]]);
      expect([page.open.disabled, page.accept.disabled]).toEqual([true, true]);
    }
  });

  it('the close mark sends only "notif-closed"', async () => {
    const page = open('?convId=5&label=notif-9');
    await page.click('close-btn');
    expect(emitted(page)).toEqual([['notif-closed', { label: 'notif-9' }]]);
    expect(page.calls.at(-1).cmd).toBe('window.close');
  });

  it('still closes when the action cannot be sent, and says so on the console', async () => {
    const page = open('?convId=5&label=notif-9', { fail: ['event.emit'] });
    await page.click('open-btn');
    const logged = page.calls.find((c) => c.cmd === 'console.error');
    expect(logged.args[0]).toBe('emit failed:');
    expect(page.calls.at(-1)).toEqual({ cmd: 'window.close', args: { label: 'notif-1700000000000' } });
  });

  it('tries the next way of closing when one fails', async () => {
    const page = open('', { fail: ['window.close'] });
    await page.click('close-btn');
    expect(page.calls.filter((c) => c.cmd === 'window.close').map((c) => c.args)).toEqual([
      { label: 'notif-1700000000000' },
      {},
    ]);
    expect(page.windowClosed).toBe(1);
  });

  it("outside the shell it closes the page's window its own way", async () => {
    const page = open('?label=notif-1', { shell: false });
    await page.click('close-btn');
    expect(page.windowClosed).toBe(1);
  });
});

describe('lifetime', () => {
  it('closes itself 10 s after it opened, sending "notif-closed"', async () => {
    const page = open('?label=notif-3');
    const live = page.timers.filter((t) => !t.cleared);
    expect(live.map((t) => t.ms)).toEqual([10000]);
    expect(page.calls).toEqual([]);
    live[0].fn();
    for (let i = 0; i < 5; i++) await page.settle();
    expect(emitted(page)).toEqual([['notif-closed', { label: 'notif-3' }]]);
    expect(page.calls.at(-1).cmd).toBe('window.close');
  });

  it('a button stops the timer', async () => {
    const page = open('?label=notif-3');
    await page.click('open-btn');
    expect(page.timers.every((t) => t.cleared)).toBe(true);
  });

  it('lets the countdown bar run down over 10 s', () => {
    expect(html).toMatch(/\.countdown\s*{[^}]*animation:\s*countdown 10s linear/);
  });
});
