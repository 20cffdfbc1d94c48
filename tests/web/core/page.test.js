// The main page's templates bound to the root component, as the template library renders
// them: outside the shell the page says so, and outside data is shown as text.

import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import Alpine from 'alpinejs';
import { expandPartials } from '../../../web/build/html-partials.js';
import { compose } from '../../../web/core/compose.js';
import { corePart } from '../../../web/core/part.js';

const webRoot = path.resolve(__dirname, '../../../web');

let app;

beforeAll(async () => {
  delete window.__NEMLA__;
  window.localStorage.clear();
  const page = expandPartials(fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8'), webRoot);
  const body = page.slice(page.indexOf('<body>') + 6, page.indexOf('</body>'));
  document.body.innerHTML = body;
  Alpine.data('app', () => compose(corePart()));
  Alpine.start();
  await vi.waitFor(() => expect(document.documentElement.dataset.ready).toBe('1'));
  app = Alpine.$data(document.getElementById('app'));
  await Alpine.nextTick();
});

afterAll(() => {
  Alpine.destroyTree(document.body);
});

const shown = (el) => el.style.display !== 'none';

describe('main page outside the desktop shell', () => {
  it('leaves the loading screen for the home screen and says it is not in the shell', async () => {
    const status = document.getElementById('shell-status');
    await vi.waitFor(() => expect(shown(status)).toBe(true));
    expect(shown(document.querySelector('main'))).toBe(true);
    expect(document.querySelector('.spinner').parentElement.style.display).toBe('none');
    expect(status.textContent).toBe('not in desktop shell');
    expect(shown(document.getElementById('version-value'))).toBe(false);
    expect(document.getElementById('probe-value').textContent).toBe('1');
    expect(window.__NEMLA_PAGE_STATE__).toEqual({ desktop: false, version: null, badge: null, probe: 1 });
  });

  it('carries the drag region on the title bar', () => {
    const title = document.querySelector('.titlebar-title');
    expect(title.textContent).toBe('Nemla.Chat Operator');
    expect(title.closest('[data-nemla-drag-region]')).not.toBeNull();
  });

  it('shows a toast message as text', async () => {
    app.showToast('<img src=x onerror="window.hit=1"> failed', 'error');
    const toast = document.querySelector('.toast');
    await vi.waitFor(() => expect(shown(toast)).toBe(true));
    expect(toast.textContent).toContain('<img src=x onerror="window.hit=1"> failed');
    expect(toast.textContent).toContain('✕');
    expect(toast.querySelector('img')).toBeNull();
    expect(toast.classList.contains('error')).toBe(true);
  });
});
