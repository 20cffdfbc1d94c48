import { describe, expect, it } from 'vitest';
import { compose } from '../../../web/core/compose.js';

describe('compose', () => {
  it('keeps getters live, reading the joined object', () => {
    const chats = {
      chats: [{ status: 'waiting' }, { status: 'active' }],
      get pendingCount() {
        return this.chats.filter((c) => c.status === 'waiting').length;
      },
    };
    const badge = {
      get badgeText() {
        return this.pendingCount > 0 ? String(this.pendingCount) : '';
      },
    };
    const app = compose(chats, badge);
    expect(Object.getOwnPropertyDescriptor(app, 'pendingCount').get).toBeTypeOf('function');
    expect(app.badgeText).toBe('1');
    app.chats.push({ status: 'waiting' });
    expect(app.pendingCount).toBe(2);
    expect(app.badgeText).toBe('2');
  });

  it('keeps methods, fields and setters of every part', () => {
    const a = { page: 'loading', open(p) { this.page = p; } };
    const b = {
      _theme: 'system',
      get theme() { return this._theme; },
      set theme(v) { this._theme = v; },
    };
    const app = compose(a, b);
    app.open('chat');
    app.theme = 'dark';
    expect([app.page, app._theme, app.theme]).toEqual(['chat', 'dark', 'dark']);
  });

  it('refuses two parts that define the same name', () => {
    expect(() => compose({ init() {} }, { init() {} })).toThrow('"init" is defined by more than one part');
  });

  it('does not change the parts', () => {
    const part = { x: 1 };
    const app = compose(part);
    app.x = 2;
    expect(part.x).toBe(1);
  });
});
