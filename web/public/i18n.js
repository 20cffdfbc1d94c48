/*
 * Translation module of the operator console.
 *
 * A classic script loaded by the page head before the main module. It keeps the
 * current language's table and the English table as a fallback, and answers
 * look-ups through the global t(key, params).
 *
 * Start-up: the head runs NmI18n.preload() right after this script, which reads
 * the language file and, for any language but English, the English fallback
 * synchronously, so that the very first rendering is already complete: texts
 * already rendered are never rendered again when a table changes later. The
 * root component later calls NmI18n.init(NmI18n.startLang()), which finds
 * everything loaded and fetches nothing.
 *
 * The start language is one value for the whole page: the stored choice
 * (nm_lang), else the system language when it is one of the seven, else
 * English.
 *
 * Counts. A text that shows a number ("{count} messages") needs the form the
 * language's grammar gives that number. Its key keeps the general form (the
 * plural "other" of Intl.PluralRules); a language adds the other forms it
 * needs under the same key with the category as suffix: "_one" in English,
 * German, French and Spanish, "_one", "_few" and "_many" in Russian,
 * Ukrainian and Polish. t(key, {count: n}) picks the form of n in the table
 * that answers; a table without the suffixed key answers with the text of the
 * plain key, so every key that has no forms works as before.
 */
(function (root) {
  'use strict';

  var STORAGE_KEY = 'nm_lang';
  var DEFAULT_LANG = 'en';
  var LANGUAGES = [
    { code: 'en', name: 'English' },
    { code: 'ru', name: 'Русский' },
    { code: 'uk', name: 'Українська' },
    { code: 'de', name: 'Deutsch' },
    { code: 'fr', name: 'Français' },
    { code: 'es', name: 'Español' },
    { code: 'pl', name: 'Polski' },
  ];

  var currentTable = {};
  var fallbackTable = {};
  var currentLang = DEFAULT_LANG;
  var ready = false;
  var waiting = [];

  function isKnownLang(code) {
    for (var i = 0; i < LANGUAGES.length; i++) {
      if (LANGUAGES[i].code === code) return true;
    }
    return false;
  }

  // Only the seven codes above ever reach a file path.
  function langPath(code) {
    return '/lang/' + code + '.json';
  }

  function hasOwn(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function isEmptyTable(table) {
    for (var key in table) {
      if (hasOwn(table, key)) return false;
    }
    return true;
  }

  // A language file must be one JSON object; anything else counts as missing.
  function parseTable(text) {
    var table = JSON.parse(text);
    if (!table || typeof table !== 'object' || Array.isArray(table)) {
      throw new Error('language file is not a JSON object');
    }
    return table;
  }

  function setDocumentLang(code) {
    if (typeof document !== 'undefined' && document.documentElement) {
      document.documentElement.setAttribute('lang', code);
    }
  }

  function warn() {
    if (typeof console !== 'undefined' && console.warn) {
      console.warn.apply(console, arguments);
    }
  }

  function lookup(table, key) {
    if (!table || !hasOwn(table, key)) return null;
    var value = table[key];
    return typeof value === 'string' && value !== '' ? value : null;
  }

  // ---- plural forms ---------------------------------------------------

  var pluralRules = {};

  // The plural category of `count` ("zero", "one", "two", "few", "many",
  // "other") in `lang`; "other" for anything that is no finite number or
  // when the engine has no plural rules.
  function pluralCategory(count, lang) {
    var n = typeof count === 'number' ? count : typeof count === 'string' && count.trim() !== '' ? Number(count) : NaN;
    if (!isFinite(n)) return 'other';
    var code = lang || currentLang;
    try {
      if (!hasOwn(pluralRules, code)) pluralRules[code] = new Intl.PluralRules(code);
      return pluralRules[code].select(n);
    } catch (err) {
      return 'other';
    }
  }

  // The text of `key` in one table, in the form its language gives `count`.
  function lookupCounted(table, lang, key, count) {
    var category = pluralCategory(count, lang);
    var form = category === 'other' ? null : lookup(table, key + '_' + category);
    return form !== null ? form : lookup(table, key);
  }

  function hasCount(params) {
    return !!params && typeof params === 'object' && hasOwn(params, 'count');
  }

  // ---- look-ups -------------------------------------------------------

  function t(key, params) {
    var counted = hasCount(params);
    var text = counted ? lookupCounted(currentTable, currentLang, key, params.count) : lookup(currentTable, key);
    if (text === null) {
      text = counted ? lookupCounted(fallbackTable, DEFAULT_LANG, key, params.count) : lookup(fallbackTable, key);
    }
    if (text === null) {
      if (typeof params === 'string') return params;
      text = key;
    }
    if (!params || typeof params !== 'object' || typeof text !== 'string') {
      return text;
    }
    // One pass over the text: inserted values are never scanned again and
    // are inserted literally (a replacer function, so "$&" stays "$&").
    return text.replace(/\{([^{}]*)\}/g, function (placeholder, name) {
      return hasOwn(params, name) ? String(params[name]) : placeholder;
    });
  }

  // ---- loading --------------------------------------------------------

  function syncInit(lang, strings) {
    currentLang = lang || DEFAULT_LANG;
    currentTable = strings || {};
    ready = true;
    setDocumentLang(currentLang);
  }

  // Synchronous GET; returns the parsed table, or null when the file is
  // missing or unreadable.
  function requestTableSync(code, suffix) {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', langPath(code) + suffix, false);
    xhr.send(null);
    if (xhr.status !== 200) return null;
    try {
      return parseTable(xhr.responseText);
    } catch (err) {
      warn('[i18n] Error loading language file:', err);
      return null;
    }
  }

  function storedLang() {
    try {
      return root.localStorage ? root.localStorage.getItem(STORAGE_KEY) : null;
    } catch (err) {
      return null;
    }
  }

  function browserLang() {
    var nav = root.navigator;
    var tag = nav && typeof nav.language === 'string' ? nav.language : '';
    return tag.split('-')[0];
  }

  // The stored choice wins; a damaged stored value means English.
  function preferredLang() {
    var stored = storedLang();
    if (stored) return isKnownLang(stored) ? stored : DEFAULT_LANG;
    var browser = browserLang();
    return isKnownLang(browser) ? browser : DEFAULT_LANG;
  }

  // The English table, read synchronously, becomes the fallback of another
  // language; without it the fallback stays empty and init() tries again.
  function preloadFallback(suffix) {
    try {
      var table = requestTableSync(DEFAULT_LANG, suffix);
      if (!table) warn('[i18n] Error loading fallback (en.json):', 'not found');
      fallbackTable = table || {};
    } catch (err) {
      warn('[i18n] Error loading fallback (en.json):', err);
      fallbackTable = {};
    }
  }

  // Run by the page head, synchronously, before the main module.
  function preload() {
    try {
      var code = preferredLang();
      var suffix = '?v=' + Date.now();
      var table = requestTableSync(code, suffix);
      if (table) {
        syncInit(code, table);
        if (code !== DEFAULT_LANG) preloadFallback(suffix);
        return;
      }
      if (code === DEFAULT_LANG) return;
      table = requestTableSync(DEFAULT_LANG, suffix);
      if (table) syncInit(DEFAULT_LANG, table);
    } catch (err) {
      if (typeof console !== 'undefined' && console.error) {
        console.error('[i18n] Sync preload failed:', err);
      }
    }
  }

  // Resolves to the parsed table, or to null when the reply is not a success.
  // Rejects when the request fails or the body is not a JSON object.
  function fetchTable(code) {
    return Promise.resolve()
      .then(function () {
        return fetch(langPath(code));
      })
      .then(function (response) {
        if (!response.ok) return null;
        return response.text().then(parseTable);
      });
  }

  function loadEnglishAsCurrent() {
    currentLang = DEFAULT_LANG;
    return fetchTable(DEFAULT_LANG).then(
      function (table) {
        if (!table) warn('[i18n] Language file not found: ' + langPath(DEFAULT_LANG));
        currentTable = table || {};
      },
      function (err) {
        warn('[i18n] Error loading language file:', err);
        currentTable = {};
      }
    );
  }

  function loadCurrent(code) {
    if (!isKnownLang(code)) {
      warn('[i18n] Unknown language "' + code + '", falling back to en');
      return loadEnglishAsCurrent();
    }
    currentLang = code;
    return fetchTable(code).then(
      function (table) {
        if (table) {
          currentTable = table;
          return undefined;
        }
        warn('[i18n] Language file not found: ' + langPath(code) + ', falling back to en');
        if (code === DEFAULT_LANG) {
          currentTable = {};
          return undefined;
        }
        return loadEnglishAsCurrent();
      },
      function (err) {
        warn('[i18n] Error loading language file:', err);
        if (code === DEFAULT_LANG) {
          currentTable = {};
          return undefined;
        }
        return loadEnglishAsCurrent();
      }
    );
  }

  function loadFallback() {
    if (currentLang === DEFAULT_LANG) {
      fallbackTable = {};
      return Promise.resolve();
    }
    // English is the same whatever the current language: a table already
    // loaded (by the preload) is kept.
    if (!isEmptyTable(fallbackTable)) return Promise.resolve();
    return fetchTable(DEFAULT_LANG).then(
      function (table) {
        if (!table) warn('[i18n] Error loading fallback (en.json):', 'not found');
        fallbackTable = table || {};
      },
      function (err) {
        warn('[i18n] Error loading fallback (en.json):', err);
        fallbackTable = {};
      }
    );
  }

  function runWaiting() {
    var callbacks = waiting;
    waiting = [];
    for (var i = 0; i < callbacks.length; i++) {
      try {
        callbacks[i]();
      } catch (err) {
        // a listener's failure is its own business
      }
    }
  }

  function init(lang) {
    var code = lang ? String(lang) : DEFAULT_LANG;
    var alreadyLoaded = ready && currentLang === code && !isEmptyTable(currentTable);
    var step = alreadyLoaded ? Promise.resolve() : loadCurrent(code);
    return step
      .then(loadFallback)
      .catch(function (err) {
        warn('[i18n] Error loading language file:', err);
      })
      .then(function () {
        setDocumentLang(currentLang);
        ready = true;
        runWaiting();
      });
  }

  // ---- the rest of the interface --------------------------------------

  // The language the page starts in: the one the preload made current, or,
  // when the preload read nothing, the one it would have chosen.
  function startLang() {
    return ready ? currentLang : preferredLang();
  }

  function setLang(lang) {
    if (lang === currentLang) return Promise.resolve();
    return init(lang);
  }

  function getAvailableLangs() {
    return LANGUAGES.map(function (entry) {
      return { code: entry.code, name: entry.name };
    });
  }

  function onReady(callback) {
    if (typeof callback !== 'function') return;
    if (!ready) {
      waiting.push(callback);
      return;
    }
    try {
      callback();
    } catch (err) {
      // ignored, as for callbacks run by init
    }
  }

  var NmI18n = {
    syncInit: syncInit,
    preload: preload,
    init: init,
    t: t,
    pluralCategory: pluralCategory,
    getLang: function () {
      return currentLang;
    },
    setLang: setLang,
    startLang: startLang,
    getAvailableLangs: getAvailableLangs,
    isReady: function () {
      return ready;
    },
    onReady: onReady,
  };

  root.NmI18n = NmI18n;
  root.t = t;
})(typeof globalThis !== 'undefined' ? globalThis : window);
