// The message pane: message text to safe markup, the normalised message list, the rows drawn
// for each kind of entry, the header's detail badges and translation indicator, the image
// viewer, and the chat screen's template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  browserIconUrl,
  deviceLabel,
  flagUrl,
  formatMessage,
  isHiddenMessage,
  messageKind,
  messagePanePart,
  osIconUrl,
  parseMessages,
  translationLabel,
  translationNeeded,
  webAddress,
} from '../../../web/chat/pane.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params ? text.replace(/\{(\w+)\}/g, (m, n) => (n in params ? String(params[n]) : m)) : text;
};

const BASE = 'https://cdn.svc.example';
const A = (href, label) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;

describe('formatMessage', () => {
  const run60 = `https://example.com/${'a'.repeat(40)}`;
  const run61 = `${run60}b`;

  it.each([
    ['empty', '', ''],
    ['null', null, ''],
    ['absent', undefined, ''],
    ['plain text', 'Hello there', 'Hello there'],
    ['special characters; quotes stay', 'a & b < c > d "q" \'s\'', 'a &amp; b &lt; c &gt; d "q" \'s\''],
    ['a bold tag', '<b>bold</b>', '&lt;b&gt;bold&lt;/b&gt;'],
    ['a script tag', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['an event handler in a tag', '<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['an escaped entity typed as text', '&lt;b&gt;', '&amp;lt;b&amp;gt;'],
    ['a javascript: address is no link', 'javascript:alert(1)', 'javascript:alert(1)'],
    ['a data: address is no link', 'data:text/html,<script>x</script>', 'data:text/html,&lt;script&gt;x&lt;/script&gt;'],
    [
      'a javascript: prefix before an address',
      'javascript:alert(1)//https://a.example',
      `javascript:alert(1)//${A('https://a.example', 'https://a.example')}`,
    ],
    ['upper-case scheme is no link', 'HTTPS://A.EXAMPLE', 'HTTPS://A.EXAMPLE'],
    ['a scheme alone is no link', 'see http:// here', 'see http:// here'],
    ['an address inside a word', 'xhttps://a.example', `x${A('https://a.example', 'https://a.example')}`],
    ['http too', 'at http://a.example/x.', `at ${A('http://a.example/x.', 'http://a.example/x.')}`],
    [
      'an ampersand in the query: plain in the address, escaped in the label',
      'see https://a.example/p?x=1&y=2 now',
      `see ${A('https://a.example/p?x=1&y=2', 'https://a.example/p?x=1&amp;y=2')} now`,
    ],
    [
      'an address ends before a double quote; the rest cannot reach the attribute',
      'go "https://a.example/p"onmouseover="alert(1)',
      `go "${A('https://a.example/p', 'https://a.example/p')}"onmouseover="alert(1)`,
    ],
    [
      'a tag after an address stays text',
      'https://a.example/<img src=x onerror=alert(1)>',
      `${A('https://a.example/&lt;img', 'https://a.example/&lt;img')} src=x onerror=alert(1)&gt;`,
    ],
    ['a line feed ends an address', 'https://a.example\nnext', `${A('https://a.example', 'https://a.example')}<br>next`],
    ['line feeds become breaks; carriage returns stay', 'a\r\nb\n\nc', 'a\r<br>b<br><br>c'],
    ['an address of exactly 60 characters keeps its label', run60, A(run60, run60)],
    ['an address of 61 characters is cut to 57 and "..."', run61, A(run61, `${run61.slice(0, 57)}...`)],
    ['a tab ends an address', 'https://a.example\tx', `${A('https://a.example', 'https://a.example')}\tx`],
  ])('%s', (_label, input, expected) => {
    expect(run60).toHaveLength(60);
    expect(formatMessage(input)).toBe(expected);
  });

  it('counts an escaped ampersand as five characters of the label', () => {
    // 56 characters typed, one of them "&": 60 once escaped, so the label stays whole.
    const typed = `https://a.example/?q=1&r=${'z'.repeat(56 - 'https://a.example/?q=1&r='.length)}`;
    expect(typed).toHaveLength(56);
    const label = formatMessage(typed).match(/>([^<]*)<\/a>/)[1];
    expect(label).toBe(typed.replace('&', '&amp;'));
    const longer = `${typed}zz`;
    expect(formatMessage(longer).match(/>([^<]*)<\/a>/)[1]).toBe(`${longer.replace('&', '&amp;').slice(0, 57)}...`);
  });

  // What the browser makes of the markup: nothing but links and line breaks, every link to
  // a web address, and the text the operator reads is the text that was written.
  const HOSTILE = [
    '<script>alert(document.cookie)</script>',
    '<img src=x onerror="alert(1)">',
    '"><svg onload=alert(1)>',
    "'><iframe src=javascript:alert(1)>",
    'https://a.example/"><script>alert(1)</script>',
    'https://a.example/\'onmouseover=\'alert(1)',
    'https://a.example/?a=1&b=2&amp;c=3 https://b.example/&#x3c;d&lt;e&copy/f&para',
    'https://a.example/&quot;onmouseover=&quot;alert(1)',
    'javascript:alert(1) and JaVaScRiPt:alert(2)',
    '<a href="javascript:alert(1)">click</a>',
    '<style>*{display:none}</style>',
    '&amp;&lt;&gt;&quot;&#39; plain',
    'line one\nline <two>\nhttps://a.example/x?y=<z>',
    '<!-- comment --> <![CDATA[ x ]]> </textarea></title>',
  ];

  it.each(HOSTILE)('%j renders as inert text with safe links only', (input) => {
    const host = document.createElement('div');
    host.innerHTML = formatMessage(input);
    const elements = [...host.querySelectorAll('*')];
    expect(elements.every((el) => el.tagName === 'A' || el.tagName === 'BR')).toBe(true);
    for (const a of host.querySelectorAll('a')) {
      expect(a.getAttributeNames().sort()).toEqual(['href', 'rel', 'target']);
      expect(new URL(a.getAttribute('href')).protocol).toMatch(/^https?:$/);
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      // The link's address is exactly what was typed.
      expect(input).toContain(a.getAttribute('href'));
    }
    expect(host.textContent).toBe(input.replace(/\n/g, ''));
    expect(host.querySelectorAll('br')).toHaveLength(input.split('\n').length - 1);
  });
});

describe('parseMessages', () => {
  it('absent list gives an empty list', () => {
    expect(parseMessages(null, BASE)).toEqual([]);
    expect(parseMessages(undefined, BASE)).toEqual([]);
  });

  it.each([
    ['🔗 Lamps — https://shop.example/lamps', { role: 'page_view', content: 'Lamps', url: 'https://shop.example/lamps' }],
    ['🔗   Spaced title  —   https://x.example  ', { role: 'page_view', content: 'Spaced title', url: 'https://x.example' }],
    ['🔗 A — B — https://x.example/c', { role: 'page_view', content: 'A — B', url: 'https://x.example/c' }],
    ['🔗 — https://x.example', { role: 'system', content: '🔗 — https://x.example' }],
    ['🔗 No separator here', { role: 'system', content: '🔗 No separator here' }],
    ['🔗Lamps — https://x.example', { role: 'system', content: '🔗Lamps — https://x.example' }],
    ['Visitor left — https://x.example', { role: 'system', content: 'Visitor left — https://x.example' }],
  ])('system line %j becomes %j', (content, expected) => {
    const [entry] = parseMessages([{ id: 5, role: 'system', content, created_at: 'T' }], BASE);
    expect(entry).toMatchObject({ id: 5, created_at: 'T', ...expected });
    if (expected.role === 'system') expect(entry.url).toBeUndefined();
  });

  it('recognises page views only in system lines', () => {
    const [entry] = parseMessages([{ role: 'visitor', content: '🔗 Lamps — https://x.example' }], BASE);
    expect(entry.role).toBe('visitor');
  });

  it.each([
    ['/uploads/a.png', `${BASE}/uploads/a.png`],
    ['uploads/a.png', `${BASE}/uploads/a.png`],
    ['https://img.example/a.png', 'https://img.example/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['javascript:alert(1)', `${BASE}/javascript:alert(1)`],
  ])('makes the operator avatar %j absolute: %j', (avatar, expected) => {
    const [entry] = parseMessages([{ role: 'operator', content: 'x', operator_avatar_url: avatar }], BASE);
    expect(entry.operator_avatar_url).toBe(expected);
  });

  it('keeps the order and the other fields, and leaves the service list as it was', () => {
    const list = [
      { id: 1, role: 'visitor', content: 'a', content_translated: '[en] a', msg_type: 'text' },
      { id: 2, role: 'system', content: '🔗 T — https://x.example' },
    ];
    const copy = structuredClone(list);
    const parsed = parseMessages(list, BASE);
    expect(parsed.map((m) => m.id)).toEqual([1, 2]);
    expect(parsed[0]).toEqual(list[0]);
    expect(list).toEqual(copy);
  });
});

describe('entries', () => {
  it.each([
    ['visitor', 'visitor'],
    ['user', 'visitor'],
    ['assistant', 'assistant'],
    ['bot', 'assistant'],
    ['operator', 'operator'],
    ['note', 'note'],
    ['system', 'system'],
    ['page_view', 'page_view'],
    ['robot', 'other'],
    [undefined, 'other'],
  ])('role %j is drawn as %j', (role, kind) => {
    expect(messageKind({ role })).toBe(kind);
  });

  it.each([
    ['__REQUEST_OPERATOR__', true],
    ['__CONTINUE_AFTER_TIMEOUT__', true],
    [' __REQUEST_OPERATOR__', false],
    ['hello', false],
  ])('content %j hidden: %s', (content, hidden) => {
    expect(isHiddenMessage({ role: 'visitor', content })).toBe(hidden);
  });

  it.each([
    ['https://a.example/p', 'https://a.example/p'],
    ['http://a.example', 'http://a.example'],
    ['javascript:alert(1)', null],
    ['/relative', null],
    ['', null],
    [undefined, null],
  ])('page-view address %j links to %j', (url, href) => {
    expect(webAddress(url)).toBe(href);
  });
});

describe('detail badges', () => {
  it.each([
    ['DE', `${BASE}/img/flags/4x3/de.svg`],
    ['gb', `${BASE}/img/flags/4x3/gb.svg`],
    ['', ''],
    [null, ''],
    ['../../x', ''],
    ['d"e', ''],
    ['DEU', ''],
    ['1a', ''],
  ])('flag of %j: %j', (code, url) => {
    expect(flagUrl(code, BASE)).toBe(url);
  });

  it.each([
    ['IE', `${BASE}/img/browsers/Internet%20Explorer.svg`],
    ['Samsung Browser', `${BASE}/img/browsers/Samsung%20Browser.svg`],
    ['Firefox', `${BASE}/img/browsers/Firefox.svg`],
    ['Netscape', ''],
    ['toString', ''],
    ['', ''],
  ])('browser icon of %j: %j', (name, url) => {
    expect(browserIconUrl(name, BASE)).toBe(url);
  });

  it.each([
    ['macOS', `${BASE}/img/os/Mac.svg`],
    ['Chrome OS', `${BASE}/img/os/Chrome%20OS.svg`],
    ['Windows', `${BASE}/img/os/Windows.svg`],
    ['BeOS', ''],
  ])('system icon of %j: %j', (name, url) => {
    expect(osIconUrl(name, BASE)).toBe(url);
  });

  it.each([
    ['desktop', '🖥️ Desktop'],
    ['mobile', '📱 Mobile'],
    ['tablet', '📲 Tablet'],
    ['smart-tv', 'smart-tv'],
    ['', ''],
    [null, ''],
  ])('device %j reads %j', (kind, label) => {
    expect(deviceLabel(kind)).toBe(label);
  });

  it('the part builds icon addresses on the service host, not on the stored address', () => {
    const app = compose({ apiUrl: 'http://127.0.0.1:9' }, messagePanePart({ serviceBaseUrl: BASE, t }));
    expect(app.flagUrl('PL')).toBe(`${BASE}/img/flags/4x3/pl.svg`);
    expect(app.browserIconUrl('IE')).toBe(`${BASE}/img/browsers/Internet%20Explorer.svg`);
    expect(app.osIconUrl('iOS')).toBe(`${BASE}/img/os/iOS.svg`);
  });
});

describe('translation indicator', () => {
  it.each([
    [{ visitor_lang: 'de' }, { language: 'ru' }, true, 'DE ⇄ RU'],
    [{ visitor_lang: 'de', visitor_lang_override: 'fr' }, { language: 'ru' }, true, 'FR ⇄ RU'],
    [{ visitor_lang: 'DE' }, { language: 'de' }, false, 'DE ⇄ DE'],
    [{}, { language: 'en' }, false, '?? ⇄ EN'],
    [{ visitor_lang: 'en' }, null, true, 'EN ⇄ RU'],
    [{ visitor_lang: 'ru' }, {}, false, 'RU ⇄ RU'],
  ])('visitor %j, operator %j: needed %s, label %j', (chat, profile, needed, label) => {
    expect(translationNeeded(chat, profile)).toBe(needed);
    expect(translationLabel(chat, profile)).toBe(label);
  });

  it('without a chat there is no indicator', () => {
    expect(translationNeeded(null, { language: 'en' })).toBe(false);
    expect(translationLabel(null, { language: 'en' })).toBe('');
  });

  it('shows in the header only while the chat translates and the languages differ', () => {
    const app = compose(
      { profileData: { language: 'ru' }, selectedId: 1, selectedChat: { id: 1, visitor_lang: 'de', translation_enabled: true } },
      messagePanePart({ t }),
    );
    expect(app.chatTranslationShown).toBe(true);
    expect(app.getTranslationLabel(app.selectedChat)).toBe('DE ⇄ RU');
    app.selectedChat = { ...app.selectedChat, translation_enabled: false };
    expect(app.chatTranslationShown).toBe(false);
    app.selectedChat = { id: 1, visitor_lang: 'ru', translation_enabled: true };
    expect(app.chatTranslationShown).toBe(false);
  });
});

describe('the pane part', () => {
  const make = (fields = {}) => compose({ selectedId: null, selectedChat: null, apiUrl: BASE, ...fields }, messagePanePart({ t }));

  it.each([
    [{ id: 3, visitor_custom_name: 'Lena', visitor_name: 'Anna' }, 'Lena'],
    [{ id: 3, visitor_name: 'Anna', visitor_email: 'a@x' }, 'Anna'],
    [{ id: 3, visitor_email: 'a@x' }, 'a@x'],
    [{ id: 3 }, 'Visitor #3'],
    [null, 'Visitor #3'],
  ])('the header names %j as %j', (chat, name) => {
    expect(make({ selectedId: 3, selectedChat: chat }).chatHeaderName).toBe(name);
  });

  it.each([
    [{ visitor_geo_country: 'de', visitor_geo_city: 'Berlin' }, 'Berlin'],
    [{ visitor_geo_country: 'de' }, 'DE'],
  ])('the place of %j reads %j', (chat, place) => {
    expect(make().chatPlace(chat)).toBe(place);
  });

  it('parses with the service address of the session', () => {
    const app = make({ apiUrl: 'http://svc.test/' });
    expect(app._parseMessages([{ role: 'operator', operator_avatar_url: '/a.png' }])[0].operator_avatar_url).toBe('http://svc.test/a.png');
  });

  it("an operator's avatar letter is the name's first letter, else O", () => {
    const app = make();
    expect(app._operatorInitial({ operator_name: 'dana' })).toBe('D');
    expect(app._operatorInitial({ operator_name: '' })).toBe('O');
  });

  it('image entries need an address the page may show', () => {
    const app = make();
    expect(app._isImageMessage({ msg_type: 'image', image_url: 'https://svc.test/u/a.png' })).toBe(true);
    expect(app._isImageMessage({ msg_type: 'image', image_url: 'data:image/png;base64,AAAA' })).toBe(true);
    expect(app._isImageMessage({ msg_type: 'image', image_url: null })).toBe(false);
    expect(app._isImageMessage({ msg_type: 'image', image_url: 'javascript:alert(1)' })).toBe(false);
    expect(app._isImageMessage({ msg_type: 'image', image_url: 'data:image/svg+xml,<svg onload=alert(1)>' })).toBe(false);
    expect(app._isImageMessage({ msg_type: 'text', image_url: 'https://svc.test/u/a.png' })).toBe(false);
  });

  it('the image viewer opens on a picture, closes, and opens the original only as a web address', async () => {
    const openUrl = vi.fn();
    const app = compose({ openUrl }, messagePanePart({ t }));
    expect(app.lightboxUrl).toBeNull();
    app.openLightbox('https://img.example/a.png');
    expect(app.lightboxUrl).toBe('https://img.example/a.png');
    expect(app.lightboxHref).toBe('https://img.example/a.png');
    await app.openLightboxOriginal();
    expect(openUrl).toHaveBeenCalledWith('https://img.example/a.png');
    app.closeLightbox();
    expect(app.lightboxUrl).toBeNull();
    app.openLightbox('javascript:alert(1)');
    expect(app.lightboxUrl).toBeNull();
    expect(app.lightboxHref).toBeNull();
    // A data picture is shown, but "open original" hands only web addresses to the opener.
    app.openLightbox('data:image/png;base64,AAAA');
    expect(app.lightboxUrl).toBe('data:image/png;base64,AAAA');
    expect(app.lightboxHref).toBeNull();
    await app.openLightboxOriginal();
    expect(openUrl).toHaveBeenCalledTimes(1);
  });

  it('the bell flips the sound setting and saves it', async () => {
    const saved = [];
    const app = compose(
      {
        soundEnabled: true,
        async _saveSettings() {
          saved.push(this.soundEnabled);
        },
      },
      messagePanePart({ t }),
    );
    await app.toggleChatSound();
    await app.toggleChatSound();
    expect(saved).toEqual([false, true]);
  });

  it('scrolls the pane to its end', () => {
    document.body.innerHTML = '<div data-pane="messages"></div>';
    const pane = document.querySelector('[data-pane="messages"]');
    Object.defineProperty(pane, 'scrollHeight', { value: 900 });
    const app = compose({}, messagePanePart({ t, document: () => document }));
    app.scrollToBottom();
    expect(pane.scrollTop).toBe(900);
    document.body.innerHTML = '';
    expect(() => app.scrollToBottom()).not.toThrow();
  });
});

describe('the rows of the pane', () => {
  const PICTURE = 'data:image/png;base64,iVBORw0KGgo=';
  const hostile = '<img src=x onerror=alert(1)> & see https://evil.example/?a=1&b=2';

  function draw(entry, extra = {}) {
    const app = compose(
      { formatTime: (v) => (v ? `at ${v}` : ''), ...extra },
      messagePanePart({ t, raw: (v) => v }),
    );
    const row = document.createElement('div');
    app._drawRow(row, entry);
    return { app, row };
  }

  const texts = (row, sel) => [...row.querySelectorAll(sel)].map((n) => n.textContent);

  it.each([
    ['visitor', { role: 'visitor', content: 'Hi', created_at: 't1' }, ['.msg-bubble.msg-bubble-visitor', '.msg-text', '.msg-time']],
    ['visitor', { role: 'user', content: 'Hi' }, ['.msg-bubble-visitor']],
    ['assistant', { role: 'bot', content: 'Hello' }, ['.msg-bubble-assistant']],
    ['operator', { role: 'operator', content: 'Yes', operator_name: 'Dana' }, ['.msg-operator-side .msg-operator-name', '.msg-avatar span', '.msg-bubble-operator']],
    ['note', { role: 'note', content: 'Check' }, ['.msg-note-label', '.msg-bubble-note']],
    ['system', { role: 'system', content: 'Chat accepted' }, ['.msg-bubble-system']],
    ['page_view', { role: 'page_view', content: 'Prices', url: 'https://shop.example/p' }, ['.msg-pageview a.msg-pageview-title']],
    ['other', { role: 'robot', content: '?' }, ['.msg-bubble-other']],
  ])('%s: its class, role and parts', (kind, entry, parts) => {
    const { row } = draw(entry);
    expect(row.className).toBe(`msg-row msg-row-${kind}`);
    expect(row.dataset.role).toBe(kind);
    for (const sel of parts) expect(row.querySelector(sel), sel).not.toBeNull();
    if (kind === 'page_view') expect(row.querySelector('.msg-bubble')).toBeNull();
    if (kind !== 'operator') expect(row.querySelector('.msg-operator-side')).toBeNull();
    if (kind !== 'note') expect(row.querySelector('.msg-note-label')).toBeNull();
  });

  it('puts texts in as text and message texts only as the markup of formatMessage', () => {
    const { row } = draw({ role: 'visitor', content: hostile, content_translated: hostile, created_at: 'x' });
    const expected = document.createElement('div');
    expected.innerHTML = formatMessage(hostile);
    expect(row.querySelector('.msg-text').innerHTML).toBe(expected.innerHTML);
    expect(row.querySelector('.msg-translation').innerHTML).toBe(expected.innerHTML);
    expect(row.querySelector('.msg-text a').getAttribute('href')).toBe('https://evil.example/?a=1&b=2');
    expect(row.querySelectorAll('img')).toHaveLength(0);
    const op = draw({ role: 'operator', content: 'x', operator_name: hostile, operator_avatar_url: '" onerror="alert(1)' }).row;
    expect(op.querySelector('.msg-operator-name').textContent).toBe(hostile);
    expect(op.querySelector('.msg-avatar img').getAttribute('src')).toBe('" onerror="alert(1)');
    expect(op.querySelector('.msg-avatar img').getAttribute('onerror')).toBeNull();
    const view = draw({ role: 'page_view', content: hostile, url: 'javascript:alert(1)' }).row;
    const link = view.querySelector('a.msg-pageview-title');
    expect(link.textContent).toBe(hostile);
    expect(link.hasAttribute('href')).toBe(false);
    expect([link.getAttribute('target'), link.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
    expect(draw({ role: 'page_view', content: 'P', url: 'https://a.example/x' }).row.querySelector('a').getAttribute('href')).toBe('https://a.example/x');
  });

  it('translations: a visitor\'s translated text first and their own words below; an operator\'s the other way', () => {
    const visitor = draw({ role: 'visitor', content: 'Wo ist es?', content_translated: 'Where is it?' }).row;
    expect([texts(visitor, '.msg-text'), texts(visitor, '.msg-translation')]).toEqual([['Where is it?'], ['Wo ist es?']]);
    const operator = draw({ role: 'operator', content: 'Morgen.', content_translated: '[de] Morgen.' }).row;
    expect([texts(operator, '.msg-text'), texts(operator, '.msg-translation')]).toEqual([['Morgen.'], ['[de] Morgen.']]);
  });

  it('a picture: shown without text, opened in the viewer on a click; one of a forbidden kind is not shown', () => {
    const { app, row } = draw({ role: 'visitor', msg_type: 'image', image_url: PICTURE, content: 'photo' });
    const img = row.querySelector('img.msg-image');
    expect(img.getAttribute('src')).toBe(PICTURE);
    expect(row.querySelector('.msg-text').textContent).toBe('');
    img.click();
    expect(app.lightboxUrl).toBe(PICTURE);
    const svg = draw({ role: 'visitor', msg_type: 'image', image_url: 'data:image/svg+xml;base64,PHN2Zz4=' }).row;
    expect(svg.querySelector('img')).toBeNull();
  });

  it('an avatar picture or the initial; the "Not sent" mark; drawn again, the row holds only the new parts', () => {
    const entry = { role: 'operator', content: 'Hi', operator_name: 'pat' };
    const { app, row } = draw(entry);
    expect(row.querySelector('.msg-avatar').textContent).toBe('P');
    expect(row.querySelector('[data-testid="msg-failed"]').textContent).toBe('');
    entry._failed = true;
    entry.operator_avatar_url = 'https://cdn.example/a.png';
    app._drawRow(row, entry);
    expect(row.querySelectorAll('.msg-bubble')).toHaveLength(1);
    expect(row.querySelector('.msg-avatar img').getAttribute('src')).toBe('https://cdn.example/a.png');
    expect(row.querySelector('[data-testid="msg-failed"]').textContent).toBe(`⚠ ${t('chat.not_sent')}`);
    expect(row.dataset.key).toBe(String(app.paneKey(entry)));
  });
});

describe('chat screen template', () => {
  const source = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'chat.html'), 'utf8');
  // Template elements keep their content out of the document; as plain elements it can be queried.
  const flat = source.replace(/<template\b/g, '<div data-template').replace(/<\/template>/g, '</div>');
  const doc = new DOMParser().parseFromString(`<div>${flat}</div>`, 'text/html');

  it('inserts no markup of its own: the rows are built by the part', () => {
    const row = doc.querySelector('.chat-pane [data-template][x-for] .msg-row');
    expect(row.getAttribute('x-effect')).toBe('_drawRow($el, m)');
    expect(doc.querySelector('.chat-pane [data-template][x-for]').getAttribute('x-for')).toBe('m in paneEntries');
  });

  it('includes the partials of the visitors, the chat actions, the composer and the visitor panel', () => {
    const includes = [...source.matchAll(/<!--\s*@include\s+(\S+)\s*-->/g)].map((m) => m[1]);
    expect(includes.sort()).toEqual([
      'chat/templates/chat-actions.html',
      'chat/templates/composer.html',
      'chat/templates/visitor-panel.html',
      'chat/templates/visitors.html',
    ]);
  });

  it('has the three tabs, stored by the operator clicks', () => {
    const tabs = [...doc.querySelectorAll('.chat-tab')].map((b) => [b.dataset.tab, b.getAttribute('@click')]);
    expect(tabs).toEqual([
      ['visitors', "chooseChatTab('visitors')"],
      ['pending', "chooseChatTab('pending')"],
      ['active', "chooseChatTab('active')"],
    ]);
  });

  it('builds each list entry by the part and opens a chat on a click in the list', () => {
    const entry = doc.querySelector('.chat-item');
    expect(entry.getAttribute('x-effect')).toBe('_drawChatItem($el, chat)');
    expect(entry.children).toHaveLength(0);
    expect(doc.querySelector('.chat-list').getAttribute('@click')).toBe('onChatListClick($event)');
    expect(doc.querySelector('[data-template][x-for]').getAttribute('x-for')).toBe('chat in chatListEntries');
  });

  it('the link of the image viewer opens outside the page', () => {
    const links = [...doc.querySelectorAll('a')];
    expect(links.length).toBe(1);
    for (const a of links) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
    }
  });
});
