// The dialogs' keyboard helper on its own: where focus goes when a dialog opens, how Tab,
// Shift+Tab and Escape behave inside it, and where focus goes when it closes. (The whole
// round, with every dialog of the console in a real engine, is tests/e2e/dialogs.e2e.js.)

import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { handleDialogKey, initialFocus, restoreFocus, tabbables } from '../../../web/core/dialog.js';

// jsdom draws nothing; an element counts as drawn unless it or an ancestor is marked hidden.
beforeAll(() => {
  Element.prototype.checkVisibility = function checkVisibility() {
    return !this.closest('[hidden]');
  };
});

afterEach(() => {
  document.body.innerHTML = '';
});

function mount(html) {
  document.body.innerHTML = `<button id="opener">open</button><div id="d" role="dialog">${html}</div><button id="behind">behind</button>`;
  return document.getElementById('d');
}

function press(root, key, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  const handled = handleDialogKey(event, root);
  return { handled, prevented: event.defaultPrevented };
}

describe('initialFocus', () => {
  it.each([
    ['the first field', '<button>x</button><input type="checkbox"><input id="f1"><select id="f2"></select>', 'f1'],
    ['a field after a hidden one', '<div hidden><input></div><textarea id="t"></textarea>', 't'],
    ['a disabled field is passed over', '<input disabled><select id="s"></select>', 's'],
    ['a menu: its first entry', '<div role="menu"><button role="menuitem" id="m1">a</button><button role="menuitem">b</button></div>', 'm1'],
    ['a list box: its first option', '<button role="option" id="o1">a</button>', 'o1'],
    ['buttons only: the dialog itself', '<button>ok</button><button>cancel</button>', 'd'],
  ])('%s', (_, html, id) => {
    const root = mount(html);
    expect(initialFocus(root).id).toBe(id);
  });

  it('makes the dialog itself focusable when it takes focus', () => {
    const root = mount('<p>text</p>');
    initialFocus(root).focus();
    expect(root.getAttribute('tabindex')).toBe('-1');
    expect(document.activeElement).toBe(root);
  });
});

describe('handleDialogKey', () => {
  const html = '<input id="a"><button id="b">b</button><button id="hidden" hidden>h</button><button id="c">c</button>';

  it.each([
    ['Tab on the last control goes to the first', 'c', false, 'a'],
    ['Shift+Tab on the first control goes to the last', 'a', true, 'c'],
    ['Tab from the dialog itself goes to the first', 'd', false, 'a'],
    ['Shift+Tab from the dialog itself goes to the last', 'd', true, 'c'],
  ])('%s', (_, from, shift, to) => {
    const root = mount(html);
    root.setAttribute('tabindex', '-1');
    document.getElementById(from).focus();
    const { handled, prevented } = press(root, 'Tab', shift);
    expect(handled && prevented).toBe(true);
    expect(document.activeElement.id).toBe(to);
  });

  it('leaves Tab between two inner controls to the engine', () => {
    const root = mount(html);
    document.getElementById('a').focus();
    expect(press(root, 'Tab')).toEqual({ handled: false, prevented: false });
  });

  it('keeps focus where it is when the dialog has no control', () => {
    const root = mount('<p>only text</p>');
    expect(press(root, 'Tab').prevented).toBe(true);
  });

  it('turns Escape into the dialog\'s cancel and stops it there', () => {
    const root = mount(html);
    const seen = [];
    root.addEventListener('dialog-cancel', () => seen.push('cancel'));
    document.body.addEventListener('keydown', () => seen.push('page'));
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    root.addEventListener('keydown', (e) => handleDialogKey(e, root));
    document.getElementById('a').dispatchEvent(event);
    expect(seen).toEqual(['cancel']);
    expect(event.defaultPrevented).toBe(true);
  });

  it('counts only drawn, enabled controls that Tab reaches', () => {
    const root = mount('<input id="a"><button disabled>x</button><a>no href</a><a href="#" id="l">l</a><span tabindex="-1">s</span><span tabindex="0" id="t">t</span>');
    expect(tabbables(root).map((el) => el.id)).toEqual(['a', 'l', 't']);
  });
});

describe('restoreFocus', () => {
  it.each([
    ['focus still inside the closed dialog', 'inside', 'opener'],
    ['focus lost to the page', 'body', 'opener'],
    ['focus put elsewhere by the operator', 'behind', 'behind'],
  ])('%s: focus ends on %s', (_, where, expected) => {
    const root = mount('<input id="a">');
    if (where === 'inside') document.getElementById('a').focus();
    if (where === 'body') document.activeElement.blur();
    if (where === 'behind') document.getElementById('behind').focus();
    restoreFocus(root, document.getElementById('opener'));
    expect(document.activeElement.id).toBe(expected);
  });

  it('does nothing when the opener has left the page', () => {
    const root = mount('<input id="a">');
    const opener = document.getElementById('opener');
    document.getElementById('a').focus();
    opener.remove();
    restoreFocus(root, opener);
    expect(document.activeElement.id).toBe('a');
  });
});
