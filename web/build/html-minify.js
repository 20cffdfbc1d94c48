// Takes out of the built pages what the browser never uses: comments, the indentation
// between tags and the line breaks between a tag's attributes.
//
// What it keeps is what the page means: attribute values (the templates' expressions) stay
// byte for byte; a run of white space in the text becomes a single line break if it held
// one and a single space if not, which draws the same in every white-space mode that
// collapses spaces (normal, nowrap, pre-line). The pages keep no text in pre or pre-wrap
// blocks other than what x-text puts there at run time.
//
// The contents of <script>, <style>, <pre> and <textarea> are not markup: minifyHtml()
// leaves them byte for byte. The build's plugin goes one step further for the pages' own
// code: an inline script (one without src) goes through the script minifier and an inline
// style through the style minifier, each a whole program or style sheet of its own.

const VERBATIM = new Set(['script', 'style', 'pre', 'textarea']);

/** One run of white space of the text, as short as it draws the same. */
function shortSpace(run) {
  return run.includes('\n') ? '\n' : ' ';
}

/** A start or end tag with the space between its attributes collapsed; values untouched. */
function shortTag(tag) {
  let out = '';
  let quote = null;
  for (let i = 0; i < tag.length; i += 1) {
    const ch = tag[i];
    if (quote) {
      out += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      out += ch;
    } else if (/\s/.test(ch)) {
      while (i + 1 < tag.length && /\s/.test(tag[i + 1])) i += 1;
      // Before "/>" the space stays: it ends an unquoted value there.
      if (tag[i + 1] !== '>') out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

/** The end of the tag that starts at `start` ("<"): the index after its ">", quotes respected. */
function tagEnd(html, start) {
  let quote = null;
  for (let i = start + 1; i < html.length; i += 1) {
    const ch = html[i];
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === '>') {
      return i + 1;
    }
  }
  throw new Error(`html: the tag at offset ${start} is never closed`);
}

/**
 * The page as pieces: {text} for markup and text (already short), and {name, tag, text} for
 * the contents of a script, style, pre or textarea element (as they stand), in order.
 */
function* pieces(html) {
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    const textEnd = lt === -1 ? html.length : lt;
    yield { text: html.slice(i, textEnd).replace(/\s+/g, shortSpace) };
    if (lt === -1) break;

    if (html.startsWith('<!--', lt)) {
      const close = html.indexOf('-->', lt + 4);
      if (close === -1) throw new Error(`html: the comment at offset ${lt} is never closed`);
      i = close + 3;
      continue;
    }
    if (!/^<\/?[A-Za-z!]/.test(html.slice(lt, lt + 3))) {
      // A "<" that starts no tag is text.
      yield { text: '<' };
      i = lt + 1;
      continue;
    }
    const end = tagEnd(html, lt);
    const tag = html.slice(lt, end);
    yield { text: tag.startsWith('<!') ? tag : shortTag(tag) };
    i = end;

    const name = /^<([A-Za-z][\w-]*)/.exec(tag)?.[1]?.toLowerCase();
    if (name && VERBATIM.has(name) && !tag.endsWith('/>')) {
      const closing = html.toLowerCase().indexOf(`</${name}`, i);
      if (closing === -1) throw new Error(`html: <${name}> at offset ${lt} is never closed`);
      yield { name, tag, text: html.slice(i, closing) };
      i = closing;
    }
  }
}

export function minifyHtml(html) {
  let out = '';
  for (const piece of pieces(html)) out += piece.text;
  return out;
}

/** The value of an attribute of a start tag, or null when the tag has none. */
function attribute(tag, name) {
  const m = new RegExp(`\\s${name}(?:\\s*=\\s*("[^"]*"|'[^']*'|[^\\s>]+))?(?=[\\s/>])`, 'i').exec(tag);
  if (!m) return null;
  return (m[1] ?? '').replace(/^["']|["']$/g, '');
}

/**
 * The contents of a script or style element, minified when they are the page's own code:
 * a classic or module script without src, a style sheet. Anything else (pre, textarea, a
 * script of another type) is returned as it stands.
 */
export async function minifyInlineCode({ name, tag, text }) {
  if (text.trim() === '') return text;
  if (name === 'script' && attribute(tag, 'src') === null) {
    const type = (attribute(tag, 'type') ?? '').trim().toLowerCase();
    if (type !== '' && type !== 'module' && type !== 'text/javascript') return text;
    // A classic script keeps its top-level names: other scripts of the page may use them.
    const { minify } = await import('terser');
    const result = await minify(text, {
      module: type === 'module',
      compress: { passes: 2 },
      format: { comments: false },
    });
    return result.code;
  }
  if (name === 'style') {
    const { transformWithEsbuild } = await import('vite');
    const result = await transformWithEsbuild(text, 'inline.css', { loader: 'css', minify: true });
    return result.code.trimEnd();
  }
  return text;
}

/** The page minified: minifyHtml(), with the inline scripts and styles minified too. */
export async function minifyPage(html) {
  let out = '';
  for (const piece of pieces(html)) out += piece.name ? await minifyInlineCode(piece) : piece.text;
  return out;
}

/** The Vite plugin: every page, after the build has put in its own tags. */
export function htmlMinify() {
  return {
    name: 'nemla-html-minify',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => minifyPage(html),
    },
  };
}
