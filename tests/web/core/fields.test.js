// Every field of the root component is classified where it is defined: the site's, the
// session's or the program's. Site entry and sign-out set the first two groups back.

import { beforeAll, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  SCOPES,
  classifiedButMissing,
  clearFieldScope,
  declareFields,
  fieldScopesOf,
  unclassifiedFields,
} from '../../../web/core/fields.js';
import { enterAccountScope, enterSiteScope } from '../../../web/account/scope-lists.js';

let createRootComponent;

beforeAll(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  ({ createRootComponent } = await import('../../../web/main.js'));
}, 60_000);

// A value unlike any start value, of the same kind.
function typed(value, field) {
  if (typeof value === 'string') return `typed by A into ${field}`;
  if (typeof value === 'number') return 99;
  if (typeof value === 'boolean') return !value;
  if (Array.isArray(value)) return [{ id: 1, name: `A's ${field}` }];
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, typed(v, `${field}.${k}`)]));
  }
  return { id: 1, name: `A's ${field}` };
}

describe('the root component', () => {
  it('classifies every one of its fields, in one group', () => {
    const root = createRootComponent();
    expect(unclassifiedFields(root)).toEqual([]);
    expect(classifiedButMissing(root)).toEqual([]);
  });

  it('names half-typed forms and open dialogs in the site group', () => {
    const { site } = fieldScopesOf(createRootComponent());
    const forms = [
      'teamShowInvite', 'teamInvite', 'teamEditModal', 'teamEditData', 'kbShowAdd', 'kbNewItem', 'kbEditing',
      'kbEditData', 'qrShowModal', 'qrForm', 'showProactiveModal', 'proactiveText', 'showTransferModal',
      'showRenameSiteModal', 'renameSiteData', 'showDeleteSiteModal', 'deleteSiteTarget', 'showAddSite', 'newSiteUrl',
      'tgBotToken',
    ];
    expect(forms.filter((field) => !site.has(field))).toEqual([]);
  });

  it.each([
    ['sign-out or another account', (root) => enterAccountScope(root, { warn() {} }), ['site', 'session']],
    ['another site', (root) => enterSiteScope(root, { id: 2 }, { warn() {} }), ['site']],
  ])('after %s, nothing that A typed or loaded is left in the groups set back', (_, change, groups) => {
    const root = createRootComponent();
    const start = createRootComponent();
    const scopes = fieldScopesOf(root);
    for (const group of groups) for (const field of scopes[group].keys()) root[field] = typed(root[field], field);
    change(root);
    for (const group of groups) {
      for (const field of scopes[group].keys()) {
        if (field === 'isOwnerOfSite') continue; // follows the site entered
        expect(root[field], field).toEqual(start[field]);
      }
    }
    const leftOver = JSON.stringify(groups.flatMap((group) => [...scopes[group].keys()].map((field) => root[field])));
    expect(leftOver).not.toContain('typed by A');
    expect(leftOver).not.toContain("A's");
  });

  it('keeps the program group over sign-out', () => {
    const root = createRootComponent();
    root.theme = 'dark';
    root.soundEnabled = false;
    enterAccountScope(root, { warn() {} });
    expect([root.theme, root.soundEnabled]).toEqual(['dark', false]);
  });
});

describe('declareFields and compose', () => {
  it('gathers the declarations of the parts; a nested start value comes back fresh each time', () => {
    const a = declareFields({ form: { name: '' }, page: 'x' }, { site: ['form'], program: ['page'] });
    const b = declareFields({ list: [] }, { session: ['list'] });
    const app = compose(a, b);
    app.form.name = 'typed';
    app.list.push(1);
    clearFieldScope(app, 'site');
    clearFieldScope(app, 'session');
    expect([app.form, app.list]).toEqual([{ name: '' }, []]);
    app.form.name = 'again';
    clearFieldScope(app, 'site');
    expect(app.form).toEqual({ name: '' });
    expect(unclassifiedFields(app)).toEqual([]);
  });

  it.each([
    ['a field that is not the part\'s', () => declareFields({ a: 1 }, { site: ['b'] })],
    ['a field in two groups', () => declareFields({ a: 1 }, { site: ['a'], session: ['a'] })],
    ['a field classified by two parts', () => compose(declareFields({ a: 1 }, { site: ['a'] }), declareFields({}, { session: { a: 0 } }, { ownFieldsOnly: false }))],
  ])('refuses %s', (_, make) => {
    expect(make).toThrow();
  });

  it('finds a field no part classifies', () => {
    const app = compose(declareFields({ a: 1, b: '', run() {} }, { program: ['a'] }));
    expect(unclassifiedFields(app)).toEqual(['b']);
    expect(SCOPES).toEqual(['site', 'session', 'program']);
  });
});
