// The translation module (web/public/i18n.js): a classic script that installs
// the globals NmI18n and t. Each test evaluates a fresh copy against a fake
// host that serves the real language files.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SCRIPT_PATH = path.join(repoRoot, 'web', 'public', 'i18n.js');
const SCRIPT = fs.readFileSync(SCRIPT_PATH, 'utf8');
const LANG_DIR = path.join(repoRoot, 'web', 'public', 'lang');

// The host answers a path it does not know with the main page (status 200).
const INDEX_HTML = '<!doctype html>\n<html lang="en"><head></head><body></body></html>\n';

function realFiles() {
  const files = {};
  for (const name of fs.readdirSync(LANG_DIR)) {
    files['/lang/' + name] = { status: 200, body: fs.readFileSync(path.join(LANG_DIR, name), 'utf8') };
  }
  return files;
}

// A fake host behind both the synchronous XHR and fetch.
function makeHost(overrides = {}) {
  const files = { ...realFiles(), ...overrides };
  const host = { files, xhrRequests: [], fetchRequests: [] };

  function answer(url) {
    const entry = files[url.split('?')[0]];
    if (entry === 'network-error') throw new TypeError('Failed to fetch');
    return entry || { status: 200, body: INDEX_HTML };
  }

  class FakeXHR {
    open(method, url, async) {
      this.method = method;
      this.url = url;
      this.async = async;
    }
    send() {
      host.xhrRequests.push({ url: this.url, async: this.async });
      const reply = answer(this.url);
      this.status = reply.status;
      this.responseText = reply.body;
    }
  }

  host.XMLHttpRequest = FakeXHR;
  host.fetch = vi.fn(async (url) => {
    host.fetchRequests.push(url);
    const reply = answer(url);
    return {
      ok: reply.status >= 200 && reply.status < 300,
      status: reply.status,
      text: async () => reply.body,
    };
  });
  return host;
}

function install(host) {
  vi.stubGlobal('XMLHttpRequest', host.XMLHttpRequest);
  vi.stubGlobal('fetch', host.fetch);
}

// Evaluates the script as the page would: a fresh module each time.
function loadModule() {
  delete globalThis.NmI18n;
  delete globalThis.t;
  new Function(SCRIPT)();
  return globalThis.NmI18n;
}

function setBrowserLanguage(tag) {
  Object.defineProperty(globalThis.navigator, 'language', { value: tag, configurable: true });
}

const en = JSON.parse(fs.readFileSync(path.join(LANG_DIR, 'en.json'), 'utf8'));

// The shipped file of `lang` without `keys`: a language that lacks texts English has.
function withoutKeys(lang, ...keys) {
  const table = JSON.parse(fs.readFileSync(path.join(LANG_DIR, `${lang}.json`), 'utf8'));
  for (const key of keys) delete table[key];
  return { [`/lang/${lang}.json`]: { status: 200, body: JSON.stringify(table) } };
}

let warn;
let error;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('lang');
  setBrowserLanguage('en-US');
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete globalThis.navigator.language;
  vi.unstubAllGlobals();
  delete globalThis.NmI18n;
  delete globalThis.t;
});

describe('t: fallback chain', () => {
  it('answers from the current language, then English, then the key itself', async () => {
    // A Russian table that lacks a key the English file has.
    install(makeHost({ '/lang/ru.json': { status: 200, body: JSON.stringify({ 'nav.chats': 'Чаты' }) } }));
    const i18n = loadModule();
    await i18n.init('ru');

    expect(t('nav.chats')).toBe('Чаты');
    expect(t('chat.closed_by')).toBe('closed the chat');
    expect(t('no_such.key')).toBe('no_such.key');
    expect(i18n.t('nav.chats')).toBe('Чаты');
  });

  it('passes over an empty or non-text entry to the next table', () => {
    install(makeHost());
    const i18n = loadModule();
    i18n.syncInit('de', { 'a.empty': '', 'a.number': 5, 'a.text': 'Text' });

    expect(t('a.empty')).toBe('a.empty');
    expect(t('a.number')).toBe('a.number');
    expect(t('a.text')).toBe('Text');
  });

  it('does not answer from inherited object properties', () => {
    install(makeHost());
    loadModule().syncInit('en', {});

    expect(t('toString')).toBe('toString');
    expect(t('__proto__')).toBe('__proto__');
  });
});

describe('t: placeholders', () => {
  const table = {
    'x.page': 'Page {current} of {total}',
    'x.twice': '#{id} and again #{id}',
    'x.error': 'Network error: {message}',
  };

  it.each([
    ['several values', 'x.page', { current: 2, total: 5 }, 'Page 2 of 5'],
    ['a repeated placeholder', 'x.twice', { id: 7 }, '#7 and again #7'],
    ['a missing value stays as it is', 'x.page', { current: 2 }, 'Page 2 of {total}'],
    ['an extra property changes nothing', 'x.page', { current: 1, total: 1, other: 'z' }, 'Page 1 of 1'],
    ['zero is a value', 'x.page', { current: 0, total: 0 }, 'Page 0 of 0'],
    ['"$&" stays literal', 'x.error', { message: 'a $& b' }, 'Network error: a $& b'],
    ['the other replacement patterns stay literal', 'x.error', { message: "$1 $$ $` $'" }, "Network error: $1 $$ $` $'"],
    ['an inserted value is not expanded again', 'x.page', { current: '{total}', total: 5 }, 'Page {total} of 5'],
  ])('%s', (_name, key, params, expected) => {
    install(makeHost());
    loadModule().syncInit('en', table);
    expect(t(key, params)).toBe(expected);
  });

  it('fills the English file texts', async () => {
    install(makeHost());
    await loadModule().init('en');
    expect(t('contacts.page_info', { current: 2, total: 5 })).toBe('Page 2 of 5');
    expect(t('usage.pct_used', { pct: 40 })).toBe('40% used');
  });
});

describe('t: counts in the plural form of the language', () => {
  // The shipped files, for 1, 2, 5, 21 and 0.
  const COUNTS = [1, 2, 5, 21, 0];
  it.each([
    ['en', 'dialogs.messages_count', ['1 message', '2 messages', '5 messages', '21 messages', '0 messages']],
    ['de', 'dialogs.messages_count', ['1 Nachricht', '2 Nachrichten', '5 Nachrichten', '21 Nachrichten', '0 Nachrichten']],
    ['fr', 'dialogs.messages_count', ['1 message', '2 messages', '5 messages', '21 messages', '0 message']],
    ['es', 'dialogs.messages_count', ['1 mensaje', '2 mensajes', '5 mensajes', '21 mensajes', '0 mensajes']],
    ['ru', 'dialogs.messages_count', ['1 сообщение', '2 сообщения', '5 сообщений', '21 сообщение', '0 сообщений']],
    ['uk', 'dialogs.messages_count', ['1 повідомлення', '2 повідомлення', '5 повідомлень', '21 повідомлення', '0 повідомлень']],
    ['pl', 'dialogs.messages_count', ['1 wiadomość', '2 wiadomości', '5 wiadomości', '21 wiadomości', '0 wiadomości']],
    ['en', 'knowledge.entries_count', ['1 entry', '2 entries', '5 entries', '21 entries', '0 entries']],
    ['de', 'knowledge.entries_count', ['1 Eintrag', '2 Einträge', '5 Einträge', '21 Einträge', '0 Einträge']],
    ['fr', 'knowledge.entries_count', ['1 entrée', '2 entrées', '5 entrées', '21 entrées', '0 entrée']],
    ['es', 'knowledge.entries_count', ['1 entrada', '2 entradas', '5 entradas', '21 entradas', '0 entradas']],
    ['ru', 'knowledge.entries_count', ['1 запись', '2 записи', '5 записей', '21 запись', '0 записей']],
    ['uk', 'knowledge.entries_count', ['1 запис', '2 записи', '5 записів', '21 запис', '0 записів']],
    ['pl', 'knowledge.entries_count', ['1 wpis', '2 wpisy', '5 wpisów', '21 wpisów', '0 wpisów']],
    ['en', 'analytics.map_visitors', ['visitor', 'visitors', 'visitors', 'visitors', 'visitors']],
    ['ru', 'analytics.map_visitors', ['посетитель', 'посетителя', 'посетителей', 'посетитель', 'посетителей']],
    ['pl', 'analytics.map_visitors', ['odwiedzający', 'odwiedzających', 'odwiedzających', 'odwiedzających', 'odwiedzających']],
  ])('%s: %s', async (lang, key, expected) => {
    install(makeHost());
    await loadModule().init(lang);
    expect(COUNTS.map((count) => t(key, { count }))).toEqual(expected);
  });

  const table = { 'x.items': 'Items: {count}', 'x.items_one': '{count} item', 'x.items_few': '{count} items (few)', 'x.plain': '{count} things' };

  it.each([
    ['a count given as text picks its form', 'x.items', { count: '1' }, '1 item'],
    ['a count that is no number takes the general text', 'x.items', { count: 'many' }, 'Items: many'],
    ['an empty count takes the general text', 'x.items', { count: '' }, 'Items: '],
    ['a missing form takes the general text', 'x.items', { count: 5 }, 'Items: 5'],
    ['a key without forms answers as before', 'x.plain', { count: 1 }, '1 things'],
    ['no count: the general text', 'x.items', { id: 1 }, 'Items: {count}'],
    ['a form is a key of its own too', 'x.items_one', undefined, '{count} item'],
  ])('%s', (_name, key, params, expected) => {
    install(makeHost());
    loadModule().syncInit('en', table);
    expect(t(key, params)).toBe(expected);
  });

  it('takes the form from the table that answers: English forms by English rules', async () => {
    // A Russian table without the key: the English text, in the English form of 21.
    install(makeHost({ '/lang/ru.json': { status: 200, body: JSON.stringify({ 'nav.chats': 'Чаты' }) } }));
    await loadModule().init('ru');
    expect(t('dialogs.messages_count', { count: 21 })).toBe('21 messages');
    expect(t('dialogs.messages_count', { count: 1 })).toBe('1 message');
  });

  it('a language without a form its rules ask for keeps its own general text', async () => {
    install(makeHost({ '/lang/uk.json': { status: 200, body: JSON.stringify({ 'x.n': 'Усього: {count}', 'x.n_one': '{count} запис' }) } }));
    const i18n = loadModule();
    await i18n.init('uk');
    expect(t('x.n', { count: 1 })).toBe('1 запис');
    expect(t('x.n', { count: 3 })).toBe('Усього: 3');
    expect(i18n.pluralCategory(3)).toBe('few');
    expect(i18n.pluralCategory(3, 'en')).toBe('other');
  });
});

describe('t: a text as params is a default', () => {
  it.each([
    ['key found: the file text', 'nav.channels', 'Whatever', 'Channels'],
    ['key missing everywhere: the default', 'nav.nothing_here', 'Channels', 'Channels'],
    ['no placeholder is filled', 'contacts.page_info', 'Pages', 'Page {current} of {total}'],
  ])('%s', async (_name, key, fallback, expected) => {
    install(makeHost());
    await loadModule().init('en');
    expect(t(key, fallback)).toBe(expected);
  });
});

describe('preload (synchronous, before the main module)', () => {
  it('loads the stored language synchronously with a cache-busting suffix', () => {
    const host = makeHost();
    install(host);
    localStorage.setItem('nm_lang', 'de');
    const i18n = loadModule();

    i18n.preload();

    // The language, then its English fallback, both synchronous with the same suffix.
    expect(host.xhrRequests).toHaveLength(2);
    expect(host.xhrRequests.every((r) => r.async === false)).toBe(true);
    expect(host.xhrRequests[0].url).toMatch(/^\/lang\/de\.json\?v=\d+$/);
    expect(host.xhrRequests[1].url).toBe(host.xhrRequests[0].url.replace('/de.json', '/en.json'));
    expect(i18n.getLang()).toBe('de');
    expect(i18n.isReady()).toBe(true);
    expect(document.documentElement.getAttribute('lang')).toBe('de');
    expect(t('nav.chats')).toBe(JSON.parse(fs.readFileSync(path.join(LANG_DIR, 'de.json'), 'utf8'))['nav.chats']);
  });

  it.each([
    ['a browser language of the seven', null, 'uk-UA', 'uk'],
    ['a browser language outside the seven', null, 'pt-BR', 'en'],
    ['the stored choice over the browser', 'pl', 'de-DE', 'pl'],
  ])('chooses by %s', (_name, stored, browser, expected) => {
    const host = makeHost();
    install(host);
    if (stored) localStorage.setItem('nm_lang', stored);
    setBrowserLanguage(browser);
    const i18n = loadModule();

    i18n.preload();

    expect(i18n.getLang()).toBe(expected);
    expect(i18n.startLang()).toBe(expected);
    const wanted = expected === 'en' ? ['/lang/en.json'] : [`/lang/${expected}.json`, '/lang/en.json'];
    expect(host.xhrRequests.map((r) => r.url.split('?')[0])).toEqual(wanted);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
  });

  // Keys a German file lacks, rendered before anything asynchronous has run.
  it.each(['nav.channels', 'settings.visitor_online_sound', 'channels.title', 'chat.closed_by'])(
    'a key missing from the language (%s) reads in English right after the preload',
    (key) => {
      install(makeHost(withoutKeys('de', key)));
      localStorage.setItem('nm_lang', 'de');
      const i18n = loadModule();

      i18n.preload();

      expect(i18n.getLang()).toBe('de');
      expect(t(key)).toBe(en[key]);
      expect(t('nav.chats')).toBe('Chats');
      expect(t('chat.close_btn')).toBe('Schließen');
    }
  );

  it('a missing English fallback leaves the language in place and init tries again', async () => {
    const host = makeHost({ '/lang/en.json': { status: 404, body: '' }, ...withoutKeys('ru', 'chat.closed_by') });
    install(host);
    localStorage.setItem('nm_lang', 'ru');
    const i18n = loadModule();

    i18n.preload();
    expect(i18n.getLang()).toBe('ru');
    expect(t('chat.closed_by')).toBe('chat.closed_by');

    host.files['/lang/en.json'] = { status: 200, body: JSON.stringify(en) };
    await i18n.init(i18n.startLang());
    expect(host.fetchRequests).toEqual(['/lang/en.json']);
    expect(t('chat.closed_by')).toBe(en['chat.closed_by']);
  });

  it.each(['xx', '../../etc/passwd', 'en/../../x', 'DE'])(
    'never puts an unknown stored language (%s) into a path and uses English',
    (stored) => {
      const host = makeHost();
      install(host);
      localStorage.setItem('nm_lang', stored);
      const i18n = loadModule();

      i18n.preload();

      expect(host.xhrRequests.map((r) => r.url.split('?')[0])).toEqual(['/lang/en.json']);
      expect(i18n.getLang()).toBe('en');
      expect(t('nav.chats')).toBe('Chats');
    }
  );

  it('treats a language file that is not JSON as missing and falls back to English', () => {
    const host = makeHost({ '/lang/fr.json': { status: 200, body: INDEX_HTML } });
    install(host);
    localStorage.setItem('nm_lang', 'fr');
    const i18n = loadModule();

    expect(() => i18n.preload()).not.toThrow();

    expect(host.xhrRequests.map((r) => r.url.split('?')[0])).toEqual(['/lang/fr.json', '/lang/en.json']);
    expect(i18n.getLang()).toBe('en');
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
  });

  it('falls back to English when the language file is not found', () => {
    const host = makeHost({ '/lang/es.json': { status: 404, body: 'Not found' } });
    install(host);
    localStorage.setItem('nm_lang', 'es');
    const i18n = loadModule();

    i18n.preload();

    expect(i18n.getLang()).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
  });

  it.each([
    ['a JSON value that is not an object', { status: 200, body: '["a", "b"]' }],
    ['JSON null', { status: 200, body: 'null' }],
  ])('does not take %s as a table', (_name, reply) => {
    const host = makeHost({ '/lang/ru.json': reply });
    install(host);
    localStorage.setItem('nm_lang', 'ru');
    const i18n = loadModule();

    i18n.preload();

    expect(i18n.getLang()).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
  });

  it('startLang is the language the preload would choose when it read nothing', () => {
    install(makeHost({ '/lang/en.json': 'network-error', '/lang/pl.json': 'network-error' }));
    localStorage.setItem('nm_lang', 'pl');
    const i18n = loadModule();
    i18n.preload();
    expect(i18n.isReady()).toBe(false);
    expect(i18n.startLang()).toBe('pl');
  });

  it('starts with an empty table when no file can be read', () => {
    const host = makeHost({
      '/lang/de.json': { status: 200, body: INDEX_HTML },
      '/lang/en.json': { status: 200, body: INDEX_HTML },
    });
    install(host);
    localStorage.setItem('nm_lang', 'de');
    const i18n = loadModule();

    expect(() => i18n.preload()).not.toThrow();

    expect(i18n.isReady()).toBe(false);
    expect(t('nav.chats')).toBe('nav.chats');
  });

  it('catches a failed request and logs it with the module tag', () => {
    const host = makeHost({ '/lang/en.json': 'network-error' });
    install(host);
    const i18n = loadModule();

    expect(() => i18n.preload()).not.toThrow();

    expect(i18n.isReady()).toBe(false);
    expect(error).toHaveBeenCalledWith('[i18n] Sync preload failed:', expect.any(TypeError));
  });
});

describe('init', () => {
  it('after the preload fetches nothing: both tables are already there', async () => {
    const host = makeHost(withoutKeys('de', 'chat.closed_by'));
    install(host);
    localStorage.setItem('nm_lang', 'de');
    const i18n = loadModule();
    i18n.preload();
    expect(t('chat.closed_by')).toBe(en['chat.closed_by']);

    await i18n.init(i18n.startLang());

    expect(host.fetchRequests).toEqual([]);
    expect(i18n.getLang()).toBe('de');
    expect(t('chat.closed_by')).toBe(en['chat.closed_by']);
    expect(document.documentElement.getAttribute('lang')).toBe('de');
  });

  it('loads the language without a cache-busting suffix, English needs no fallback', async () => {
    const host = makeHost();
    install(host);
    const i18n = loadModule();

    await i18n.init('en');

    expect(host.fetchRequests).toEqual(['/lang/en.json']);
    expect(i18n.getLang()).toBe('en');
    expect(i18n.isReady()).toBe(true);
  });

  it('takes English for an empty code', async () => {
    install(makeHost());
    const i18n = loadModule();
    await i18n.init('');
    expect(i18n.getLang()).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
  });

  it('never fetches an unknown language and ends with English', async () => {
    const host = makeHost();
    install(host);
    const i18n = loadModule();

    await i18n.init('../secret');

    expect(host.fetchRequests).toEqual(['/lang/en.json']);
    expect(i18n.getLang()).toBe('en');
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
    expect(warn.mock.calls.some((c) => String(c[0]).startsWith('[i18n]'))).toBe(true);
  });

  it.each([
    ['not found', { status: 404, body: '' }, '[i18n] Language file not found: /lang/fr.json, falling back to en'],
    ['not JSON (the host served its main page)', { status: 200, body: INDEX_HTML }, '[i18n] Error loading language file:'],
    ['a failed request', 'network-error', '[i18n] Error loading language file:'],
  ])('falls back to English when the file is %s', async (_name, reply, message) => {
    const host = makeHost({ '/lang/fr.json': reply });
    install(host);
    const i18n = loadModule();

    await expect(i18n.init('fr')).resolves.toBeUndefined();

    expect(i18n.getLang()).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(warn.mock.calls.some((c) => c[0] === message)).toBe(true);
  });

  it('keeps the current language when only the English fallback fails', async () => {
    const host = makeHost({ '/lang/en.json': 'network-error', ...withoutKeys('ru', 'chat.closed_by') });
    install(host);
    const i18n = loadModule();

    await i18n.init('ru');

    expect(i18n.getLang()).toBe('ru');
    expect(t('nav.chats')).toBe('Чаты');
    expect(t('chat.closed_by')).toBe('chat.closed_by');
    expect(warn).toHaveBeenCalledWith('[i18n] Error loading fallback (en.json):', expect.any(TypeError));
  });

  it('empties the fallback table when switching to English', async () => {
    const host = makeHost(withoutKeys('ru', 'chat.closed_by'));
    install(host);
    const i18n = loadModule();
    await i18n.init('ru');
    expect(t('chat.closed_by')).toBe(en['chat.closed_by']);
    // From now on the English file lacks the key that the fallback held.
    host.files['/lang/en.json'] = { status: 200, body: JSON.stringify({ 'nav.chats': 'Chats' }) };

    await i18n.setLang('en');

    expect(i18n.getLang()).toBe('en');
    expect(t('nav.chats')).toBe('Chats');
    expect(t('chat.closed_by')).toBe('chat.closed_by');
  });

  it('setLang with the current language fetches nothing', async () => {
    const host = makeHost();
    install(host);
    const i18n = loadModule();
    await i18n.init('uk');
    const before = host.fetchRequests.length;

    await i18n.setLang('uk');

    expect(host.fetchRequests.length).toBe(before);
  });
});

describe('readiness', () => {
  it('runs waiting callbacks once after init, ignoring a failing one', async () => {
    install(makeHost());
    const i18n = loadModule();
    const first = vi.fn(() => {
      throw new Error('listener failed');
    });
    const second = vi.fn();
    i18n.onReady(first);
    i18n.onReady(second);
    expect(second).not.toHaveBeenCalled();

    await i18n.init('en');
    await i18n.init('en');

    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('runs a callback at once when already ready', () => {
    install(makeHost());
    const i18n = loadModule();
    i18n.syncInit('en', {});
    const callback = vi.fn();

    i18n.onReady(callback);

    expect(callback).toHaveBeenCalledTimes(1);
  });

  it('syncInit defaults to English and an empty table, and sets <html lang>', () => {
    install(makeHost());
    const i18n = loadModule();
    expect(i18n.isReady()).toBe(false);

    i18n.syncInit('', null);

    expect(i18n.isReady()).toBe(true);
    expect(i18n.getLang()).toBe('en');
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(t('nav.chats')).toBe('nav.chats');
  });
});

describe('languages on offer', () => {
  it('lists the seven languages by their own names, in order', () => {
    install(makeHost());
    const i18n = loadModule();
    expect(i18n.getAvailableLangs()).toEqual([
      { code: 'en', name: 'English' },
      { code: 'ru', name: 'Русский' },
      { code: 'uk', name: 'Українська' },
      { code: 'de', name: 'Deutsch' },
      { code: 'fr', name: 'Français' },
      { code: 'es', name: 'Español' },
      { code: 'pl', name: 'Polski' },
    ]);
  });

  it('hands out copies that cannot change the module', () => {
    install(makeHost());
    const i18n = loadModule();
    i18n.getAvailableLangs()[0].name = 'Changed';
    expect(i18n.getAvailableLangs()[0].name).toBe('English');
  });
});

describe('the shipped file', () => {
  it('has CR LF line ends throughout', () => {
    const raw = fs.readFileSync(SCRIPT_PATH, 'latin1');
    expect(raw).toContain('\r\n');
    expect(raw.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
  });
});
