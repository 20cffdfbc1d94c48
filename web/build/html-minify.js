// Takes out of the built pages what the browser never uses: comments, the indentation
// between tags and the line breaks between a tag's attributes.
//
// What it keeps is what the page means: attribute values (the templates' expressions) and
// the contents of <script>, <style>, <pre> and <textarea> stay byte for byte; a run of white
// space in the text becomes a single line break if it held one and a single space if not,
// which draws the same in every white-space mode that collapses spaces (normal, nowrap,
// pre-line). The pages keep no text in pre or pre-wrap blocks other than what x-text puts
// there at run time.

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

export function minifyHtml(html) {
  let out = '';
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    const textEnd = lt === -1 ? html.length : lt;
    out += html.slice(i, textEnd).replace(/\s+/g, shortSpace);
    if (lt === -1) break;

    if (html.startsWith('<!--', lt)) {
      const close = html.indexOf('-->', lt + 4);
      if (close === -1) throw new Error(`html: the comment at offset ${lt} is never closed`);
      i = close + 3;
      continue;
    }
    if (!/^<\/?[A-Za-z!]/.test(html.slice(lt, lt + 3))) {
      // A "<" that starts no tag is text.
      out += '<';
      i = lt + 1;
      continue;
    }
    const end = tagEnd(html, lt);
    const tag = html.slice(lt, end);
    out += tag.startsWith('<!') ? tag : shortTag(tag);
    i = end;

    const name = /^<([A-Za-z][\w-]*)/.exec(tag)?.[1]?.toLowerCase();
    if (name && VERBATIM.has(name) && !tag.endsWith('/>')) {
      const closing = html.toLowerCase().indexOf(`</${name}`, i);
      if (closing === -1) throw new Error(`html: <${name}> at offset ${lt} is never closed`);
      out += html.slice(i, closing);
      i = closing;
    }
  }
  return out;
}

/** The Vite plugin: every page, after the build has put in its own tags. */
export function htmlMinify() {
  return {
    name: 'nemla-html-minify',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => minifyHtml(html),
    },
  };
}
