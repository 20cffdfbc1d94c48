// Inlines HTML partials into the pages at build time (and in the dev server).
//
// A page writes `<!-- @include core/templates/loading.html -->`; the comment is replaced by
// the file's text, read relative to the web root. Partials may include further partials.
// Paths must stay inside the web root, and a missing partial or an include cycle stops the
// build with an error naming it, so a page never ships with a hole in it.

import fs from 'node:fs';
import path from 'node:path';

const INCLUDE = /<!--\s*@include\s+([^\s>]+)\s*-->/g;
const MAX_DEPTH = 8;

function resolvePartial(webRoot, ref, from) {
  if (path.isAbsolute(ref) || ref.split(/[\\/]/).includes('..')) {
    throw new Error(`html partial "${ref}" in ${from}: must be a path inside the web root`);
  }
  return path.join(webRoot, ref);
}

export function expandPartials(html, webRoot, from = 'page', stack = []) {
  if (stack.length > MAX_DEPTH) {
    throw new Error(`html partials nested too deeply: ${stack.join(' -> ')}`);
  }
  return html.replace(INCLUDE, (_match, ref) => {
    const file = resolvePartial(webRoot, ref, from);
    if (stack.includes(file)) {
      throw new Error(`html partial "${ref}" includes itself (${from})`);
    }
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch (err) {
      throw new Error(`html partial "${ref}" in ${from} cannot be read: ${err.code || err.message}`);
    }
    return expandPartials(text, webRoot, ref, [...stack, file]);
  });
}

export function htmlPartials(webRoot) {
  return {
    name: 'nemla-html-partials',
    transformIndexHtml: {
      order: 'pre',
      handler(html, ctx) {
        return expandPartials(html, webRoot, path.basename(ctx.filename || 'page'));
      },
    },
    // Partials are not part of the module graph: reload the page when one changes.
    handleHotUpdate({ file, server }) {
      if (file.endsWith('.html') && file.startsWith(webRoot + path.sep)) {
        server.ws.send({ type: 'full-reload' });
        return [];
      }
      return undefined;
    },
  };
}
