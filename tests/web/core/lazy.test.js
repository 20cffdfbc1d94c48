// x-lazy with the real template library: a block is built the first time its expression
// is true, placed where its template stands, with the scope of that place, and kept.

import Alpine from 'alpinejs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { lazyBlocks } from '../../../web/core/lazy.js';

let app;
const warnings = [];
const $ = (sel) => document.querySelector(sel);
const shown = (el) => el !== null && el.style.display !== 'none';

beforeAll(async () => {
  document.body.innerHTML = `
    <div id="app" x-data="{ page: 'login', name: 'Ada', hits: 0 }">
      <template x-lazy="page === 'login'"><section data-page="login" x-show="page === 'login'"><input name="who" x-model="name" /></section></template>
      <template x-lazy="page !== 'login'"><div class="layout" x-show="page !== 'login'">
        <p class="first">one</p>
        <template x-lazy="page === 'chat'"><section data-page="chat" x-show="page === 'chat'" x-init="hits++"><b x-text="name"></b></section><div class="lightbox"></div></template>
        <template x-lazy="page === 'usage'"><section data-page="usage" x-show="page === 'usage'"></section></template>
      </div></template>
      <ul><template x-for="n in [1, 2]" :key="n"><li><template x-lazy="page === 'chat'"><i class="row" x-text="n"></i></template></li></template></ul>
      <div class="not-a-template" x-lazy="true"><span class="kept">inline</span></div>
    </div>`;
  vi.spyOn(console, 'warn').mockImplementation((...args) => warnings.push(args));
  Alpine.plugin(lazyBlocks);
  Alpine.start();
  app = Alpine.$data($('#app'));
  await Alpine.nextTick();
});

afterAll(() => Alpine.destroyTree(document.body));

describe('x-lazy', () => {
  it('builds at start only the blocks whose expression is true, right after their template', () => {
    const login = $('section[data-page="login"]');
    expect(login).not.toBeNull();
    expect(login.previousElementSibling.tagName).toBe('TEMPLATE');
    expect(login.querySelector('input').value).toBe('Ada');
    expect($('.layout')).toBeNull();
    expect($('section[data-page="chat"]')).toBeNull();
    expect($('.row')).toBeNull();
  });

  it('builds a block, and the blocks inside it, the first time they are wanted, every element of it', async () => {
    app.page = 'chat';
    await Alpine.nextTick();
    const chat = $('section[data-page="chat"]');
    await vi.waitFor(() => {
      expect(shown($('.layout'))).toBe(true);
      expect(shown(chat)).toBe(true);
    });
    expect(chat.nextElementSibling.className).toBe('lightbox');
    expect(chat.textContent).toBe('Ada');
    expect(app.hits).toBe(1);
    // A block inside a loop sees the loop's variable.
    expect([...document.querySelectorAll('.row')].map((el) => el.textContent)).toEqual(['1', '2']);
    expect($('section[data-page="usage"]')).toBeNull();
  });

  it('keeps a built block, hidden by its own x-show, with what was typed, and never builds it twice', async () => {
    const input = $('input[name="who"]');
    input.value = 'Grace';
    input.dispatchEvent(new Event('input'));
    app.page = 'usage';
    await Alpine.nextTick();
    // The template library hides and shows on a later task.
    await vi.waitFor(() => {
      expect(shown($('section[data-page="usage"]'))).toBe(true);
      expect(shown($('section[data-page="chat"]'))).toBe(false);
    });
    expect($('section[data-page="chat"]').textContent).toBe('Grace');

    app.page = 'login';
    await Alpine.nextTick();
    app.page = 'chat';
    await Alpine.nextTick();
    expect(document.querySelectorAll('section[data-page="chat"]')).toHaveLength(1);
    expect(document.querySelectorAll('.layout')).toHaveLength(1);
    expect(app.hits).toBe(1);
    expect($('input[name="who"]')).toBe(input);
    expect(input.value).toBe('Grace');
  });

  it('takes its block down with it', () => {
    const template = $('.layout').previousElementSibling;
    Alpine.destroyTree(template);
    expect($('.layout')).toBeNull();
    expect($('section[data-page="chat"]')).toBeNull();
  });

  it('warns and does nothing on an element that is not a template', () => {
    expect(warnings).toContainEqual(['x-lazy works on a <template> only', $('.not-a-template')]);
    expect(document.querySelectorAll('.kept')).toHaveLength(1);
  });
});
