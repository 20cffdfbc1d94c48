// Build of the console's pages. The output (web/dist) is embedded into the program, so the
// build must be reproducible: same sources, same file names and bytes.
//
//   index.html          main window page; its module entry is main.js
//   notification.html   pop-up page; self-contained (inline script and style only)
//   public/             written by build/public-files.js: i18n.js and lang/*.json minified,
//                       assets/icons/* as they are
//
// The platform's page-API modules (platform/page-api, imported as "@platform/<name>.js")
// are loaded with import() when first needed; each one is kept in a chunk of its own.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { htmlMinify } from './build/html-minify.js';
import { htmlPartials } from './build/html-partials.js';
import { leafletStylesheet } from './build/leaflet-css.js';
import { publicFiles } from './build/public-files.js';
import { robotoSubset } from './build/roboto-subset.js';

const webRoot = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(webRoot, '..');
const pageApiDir = path.join(repoRoot, 'platform', 'page-api');
// The Roboto faces as the build cuts them (see build/roboto-subset.js).
const robotoSourceDir = path.join(repoRoot, 'node_modules', '@fontsource-variable', 'roboto', 'files');
const robotoOutDir = path.join(repoRoot, 'node_modules', '.cache', 'nemla-roboto');

// One chunk per page-API module, named after the module ("window.js" -> assets/window-<hash>.js).
function pageApiChunk(id) {
  const file = id.split('?')[0];
  if (path.dirname(file) === pageApiDir && file.endsWith('.js')) {
    return path.basename(file, '.js');
  }
  return undefined;
}

export default defineConfig({
  root: webRoot,
  base: '/',
  publicDir: path.join(webRoot, 'public'),
  resolve: {
    alias: {
      '@platform': pageApiDir,
      '@roboto-files': robotoOutDir,
    },
  },
  plugins: [
    robotoSubset({ cssFile: path.join(webRoot, 'styles', 'fonts.css'), sourceDir: robotoSourceDir, outDir: robotoOutDir }),
    htmlPartials(webRoot),
    htmlMinify(),
    leafletStylesheet(),
    publicFiles(path.join(webRoot, 'public')),
  ],
  server: {
    port: 1420,
    strictPort: true,
    fs: { allow: [repoRoot] },
  },
  build: {
    // NEMLA_WEB_OUT lets parallel work build elsewhere; the default is what gets embedded.
    outDir: process.env.NEMLA_WEB_OUT ? path.resolve(process.env.NEMLA_WEB_OUT) : path.join(webRoot, 'dist'),
    emptyOutDir: true,
    // The public files are written by the publicFiles plugin.
    copyPublicDir: false,
    assetsDir: 'assets',
    sourcemap: false,
    // Fonts and images stay files: nothing becomes a data: address.
    assetsInlineLimit: 0,
    // No preloading of what a dynamic import needs: this web view knows no "modulepreload",
    // and the helper's fall-back (a plain preload) is never matched by the module load, so
    // every lazily loaded chunk was fetched twice and warned about as preloaded for nothing.
    // The chunks come from memory through the local scheme: loading them one after the
    // other costs next to nothing.
    modulePreload: false,
    reportCompressedSize: false,
    // Terser packs the chunks about 10 KB (brotli) tighter than the default minifier; the
    // build takes some seconds longer. No comments are kept (none were before either).
    // Three compress passes find what each pass's changes opened up (about 1 KB); the
    // work-around for a scoping fault of an old browser engine (safari10) is off, since the
    // pages only ever run in today's web view and Chromium.
    minify: 'terser',
    terserOptions: { safari10: false, compress: { passes: 3 }, format: { comments: false } },
    rollupOptions: {
      input: {
        index: path.join(webRoot, 'index.html'),
        notification: path.join(webRoot, 'notification.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks: pageApiChunk,
      },
    },
  },
});
