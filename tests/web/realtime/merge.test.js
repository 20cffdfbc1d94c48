// Merging the service's lists with what the console shows, by id: the message pane (service
// entries, entries not yet named by the service, console-only lines) and the chat list.

import { describe, expect, it } from 'vitest';
import { mergeChats, mergeMessages, normalizeId, replaceContents } from '../../../web/realtime/merge.js';

const at = (second) => `2025-03-01T10:00:${String(second).padStart(2, '0')}.000Z`;
const svc = (id, content, second, role = 'visitor') => ({ id, role, content, created_at: at(second) });
const mine = (content, second, role = 'operator') => ({ role, content, created_at: at(second) });
const line = (content, second) => ({ role: 'system', content, created_at: at(second), _consoleOnly: true });

// An entry as the table shows it: the service id, or the text of an entry without one.
const shown = (list) => list.map((m) => (m.id !== undefined ? m.id : `(${m.content})`));

describe('normalizeId', () => {
  it.each([
    [42, 42],
    ['42', 42],
    [' 7 ', 7],
    [0, null],
    [-3, null],
    [4.5, null],
    ['4.5', null],
    ['42abc', null],
    ['', null],
    [null, null],
    [undefined, null],
    [Number.NaN, null],
    [2 ** 60, null],
    [{}, null],
    [[42], null],
  ])('%j -> %j', (value, expected) => {
    expect(normalizeId(value)).toBe(expected);
  });
});

describe('mergeMessages', () => {
  it.each([
    {
      name: 'a gap: the messages the pane lacks are added in the service order',
      pane: [svc(1, 'a', 1)],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 2), svc(3, 'c', 3)],
      list: [1, 2, 3],
      added: [2, 3],
    },
    {
      name: 'an unnamed send becomes the service entry with its text listed after the entry before it, not an older one',
      pane: [svc(5, 'ok', 5, 'operator'), mine('ok', 7)],
      loaded: [svc(3, 'ok', 3, 'operator'), svc(5, 'ok', 5, 'operator'), svc(6, 'ok', 7, 'operator')],
      list: [3, 5, 6],
      added: [3],
    },
    {
      name: 'the same reply twice changes nothing',
      pane: [svc(1, 'a', 1), svc(2, 'b', 2)],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 2)],
      list: [1, 2],
      added: [],
    },
    {
      name: 'an id listed twice by the service shows once',
      pane: [],
      loaded: [svc(1, 'a', 1), svc(1, 'a', 1), svc(2, 'b', 2)],
      list: [1, 2],
      added: [1, 2],
    },
    {
      name: 'ids given as text match numbers',
      pane: [svc(5, 'a', 1)],
      loaded: [svc('5', 'a', 1), svc('6', 'b', 2)],
      list: [5, 6],
      added: [6],
    },
    {
      name: 'a pushed message without id becomes the service entry with the same text',
      pane: [svc(1, 'a', 1), mine('b', 2, 'visitor')],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 2)],
      list: [1, 2],
      added: [],
    },
    {
      name: 'two equal texts pushed are matched one to one',
      pane: [mine('ok', 1, 'visitor'), mine('ok', 5, 'visitor')],
      loaded: [svc(1, 'ok', 1), svc(2, 'ok', 5), svc(3, 'ok', 9)],
      list: [1, 2, 3],
      added: [3],
    },
    {
      name: '"user" and "visitor" are one role',
      pane: [mine('hi', 1, 'visitor')],
      loaded: [svc(1, 'hi', 1, 'user')],
      list: [1],
      added: [],
    },
    {
      name: 'console-only lines are never taken for service entries and never hide one',
      pane: [svc(1, 'a', 1), line('Visitor left the site', 2), line('Visitor left the site', 3)],
      loaded: [svc(1, 'a', 1), svc(2, 'Visitor left the site', 4, 'system'), svc(3, 'b', 5), svc(4, 'c', 6)],
      list: [1, '(Visitor left the site)', '(Visitor left the site)', 2, 3, 4],
      added: [2, 3, 4],
    },
    {
      name: 'a console-only line stays between the messages of its time',
      pane: [svc(1, 'a', 1), line('Visitor left the site', 5)],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 3), svc(3, 'c', 7)],
      list: [1, 2, '(Visitor left the site)', 3],
      added: [2, 3],
    },
    {
      name: 'a send the service has not stored yet survives the load, after older messages',
      pane: [mine('on my way', 8)],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 2)],
      list: [1, 2, '(on my way)'],
      added: [1, 2],
    },
    {
      name: 'a send the service stored is taken over by its entry',
      pane: [svc(1, 'a', 1), mine('on my way', 3)],
      loaded: [svc(1, 'a', 1), svc(2, 'on my way', 3, 'operator')],
      list: [1, 2],
      added: [],
    },
    {
      name: 'an older reply (out of order) removes nothing the pane shows',
      pane: [svc(1, 'a', 1), svc(2, 'b', 2), svc(3, 'c', 3)],
      loaded: [svc(1, 'a', 1), svc(2, 'b', 2)],
      list: [1, 2, 3],
      added: [],
    },
    {
      name: 'an image is matched by its address, not its text',
      pane: [{ role: 'operator', msg_type: 'image', image_url: '/u/p.png', content: '' }],
      loaded: [
        { id: 1, role: 'operator', msg_type: 'image', image_url: '/u/q.png', content: '' },
        { id: 2, role: 'operator', msg_type: 'image', image_url: '/u/p.png', content: '' },
      ],
      list: [1, 2],
      added: [1],
    },
    {
      name: 'malformed entries are ignored',
      pane: [null, svc(1, 'a', 1)],
      loaded: ['junk', svc(1, 'a', 1), 7, svc(2, 'b', 2)],
      list: [1, 2],
      added: [2],
    },
  ])('$name', ({ pane, loaded, list, added }) => {
    const result = mergeMessages(pane, loaded);
    expect(shown(result.list)).toEqual(list);
    expect(shown(result.added)).toEqual(added);
  });

  it('pane entries keep their identity and take the service fields', () => {
    const pushed = mine('b', 2, 'visitor');
    const known = svc(1, 'a', 1);
    const { list } = mergeMessages([known, pushed], [{ ...svc(1, 'a', 1), content_translated: 'A' }, svc(2, 'b', 2)]);
    expect(list[0]).toBe(known);
    expect(known.content_translated).toBe('A');
    expect(list[1]).toBe(pushed);
    expect(pushed.id).toBe(2);
  });
});

describe('replaceContents', () => {
  it('changes the array in place, and only when something differs', () => {
    const a = { id: 1 };
    const b = { id: 2 };
    const target = [a];
    expect(replaceContents(target, [a])).toBe(false);
    expect(replaceContents(target, [a, b])).toBe(true);
    expect(target).toEqual([a, b]);
  });
});

describe('mergeChats', () => {
  it('keeps the service order, merges known records by id, drops chats that left and ids that are no ids', () => {
    const kept = { id: 2, mode: 'operator', last_message: 'old', _cachedMessages: ['x'] };
    const left = { id: 3, mode: 'operator' };
    const list = mergeChats(
      [kept, left],
      [{ id: 1, mode: 'pending_operator' }, { id: '2', mode: 'operator', last_message: 'new' }, { id: 'x' }, { id: 1, mode: 'x' }],
    );
    expect(list.map((c) => c.id)).toEqual([1, 2]);
    expect(list[1]).toBe(kept);
    expect(kept).toEqual({ id: 2, mode: 'operator', last_message: 'new', _cachedMessages: ['x'] });
  });
});
