// The ratings screen's date-range calendar in a page: choosing a range by two clicks, the
// last day that may be chosen, the field's text, and opening and closing.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import rangePicker, { formatDay, lastDay, monthCells } from '../../../web/reports/date-picker.js';

let field;
let changes;
let fp;
const cell = (day) => fp.calendarContainer.querySelector(`.range-day[data-date="${day}"]`);
const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
const daysAgo = (n) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - n);

beforeEach(() => {
  document.documentElement.lang = 'en';
  field = document.createElement('input');
  document.body.append(field);
  changes = [];
  fp = rangePicker(field, { maxDate: 'today', onChange: (dates) => changes.push(dates.map(formatDay)) });
});

afterEach(() => {
  fp.destroy();
  field.remove();
});

describe('month cells', () => {
  it.each([
    // 2025-09-01 is a Monday: no blank; 2025-06-01 a Sunday: six blanks.
    [2025, 8, 0, 30],
    [2025, 5, 6, 30],
    [2024, 1, 3, 29], // February of a leap year, from a Thursday
  ])('%i-%i: %i blanks before the first, %i days', (year, month, blanks, days) => {
    const cells = monthCells(year, month);
    expect(cells.slice(0, blanks).every((c) => c === null)).toBe(true);
    expect(cells[blanks].getDate()).toBe(1);
    expect(cells.length - blanks).toBe(days);
  });

  it('reads the last day as today, a date, or none', () => {
    const at = new Date(2025, 2, 10, 14, 30);
    expect(lastDay('today', at)).toEqual(new Date(2025, 2, 10));
    expect(lastDay(new Date(2025, 0, 5, 23, 59))).toEqual(new Date(2025, 0, 5));
    expect(lastDay(undefined)).toBeNull();
    expect(lastDay(new Date('nonsense'))).toBeNull();
  });
});

describe('range calendar', () => {
  it('opens on the field click under the field, on the month of the last day, with later days disabled', () => {
    expect(fp.isOpen).toBe(false);
    click(field);
    expect(fp.isOpen).toBe(true);
    expect(fp.calendarContainer.classList.contains('open')).toBe(true);
    expect(cell(formatDay(today)).classList.contains('today')).toBe(true);
    expect(cell(formatDay(today)).disabled).toBe(false);
    const days = [...fp.calendarContainer.querySelectorAll('.range-day')];
    const i = days.findIndex((d) => d.classList.contains('today'));
    expect(days.slice(i + 1).every((d) => d.disabled)).toBe(true);
    expect(fp.calendarContainer.querySelector('[aria-label="Next month"]').disabled).toBe(true);
    expect(fp.calendarContainer.querySelectorAll('.range-weekday')).toHaveLength(7);
  });

  it('makes a range of two clicks in either order, then closes; the field shows it', () => {
    fp.open();
    const [a, b] = [formatDay(daysAgo(0)), formatDay(daysAgo(1))];
    click(cell(a));
    expect(changes).toEqual([[a]]);
    expect(fp.isOpen).toBe(true);
    expect(field.value).toBe(a);
    click(cell(b));
    expect(changes).toEqual([[a], [b, a]]);
    expect(fp.isOpen).toBe(false);
    expect(field.value).toBe(`${b} to ${a}`);
  });

  it('a second click on the same day is a one-day range', () => {
    fp.open();
    const a = formatDay(today);
    click(cell(a));
    click(cell(a));
    expect(changes.at(-1)).toEqual([a, a]);
    expect(fp.isOpen).toBe(false);
  });

  it('marks the chosen days and those between them', () => {
    const from = daysAgo(today.getDate() > 3 ? 3 : 0);
    fp.setDate([from, today]);
    fp.open();
    expect(cell(formatDay(from)).classList.contains('selected')).toBe(true);
    expect(cell(formatDay(today)).classList.contains('selected')).toBe(true);
    const between = [...fp.calendarContainer.querySelectorAll('.range-day.in-range')].map((d) => d.dataset.date);
    expect(between).toHaveLength(Math.max(0, Math.round((today - from) / 86400000) - 1));
    expect(changes).toEqual([]);
  });

  it('leaves out days after the last one, and disables them when the last day moves', () => {
    const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
    fp.setDate([today, tomorrow], true);
    expect(fp.selectedDates).toEqual([today]);
    expect(changes).toEqual([[formatDay(today)]]);
    fp.set('maxDate', daysAgo(1));
    fp.open();
    expect(cell(formatDay(today)).disabled).toBe(true);
  });

  it('moves between months', () => {
    fp.set('maxDate', null);
    fp.open();
    const title = () => fp.calendarContainer.querySelector('.range-calendar-title').textContent;
    const first = title();
    click(fp.calendarContainer.querySelector('[aria-label="Previous month"]'));
    expect(title()).not.toBe(first);
    click(fp.calendarContainer.querySelector('[aria-label="Next month"]'));
    expect(title()).toBe(first);
  });

  it('clears the choice, telling the screen only when asked to', () => {
    fp.setDate([daysAgo(1), today]);
    fp.clear(false);
    expect(fp.selectedDates).toEqual([]);
    expect(field.value).toBe('');
    expect(changes).toEqual([]);
    fp.clear();
    expect(changes).toEqual([[]]);
  });

  it('closes on Escape and on a click elsewhere, not on a click in the calendar', () => {
    fp.open();
    fp.calendarContainer.querySelector('.range-calendar-title').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(fp.isOpen).toBe(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(fp.isOpen).toBe(false);
    fp.open();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(fp.isOpen).toBe(false);
  });

  it('closes when its field stops being shown (another screen opened without a click)', () => {
    const observers = [];
    window.IntersectionObserver = class {
      constructor(callback) {
        this.callback = callback;
        this.targets = [];
        observers.push(this);
      }
      observe(target) {
        this.targets.push(target);
      }
      disconnect() {
        this.targets = [];
      }
    };
    const report = (shown) => {
      for (const o of observers) if (o.targets.length) o.callback(o.targets.map((target) => ({ target, isIntersecting: shown })));
    };
    try {
      fp.open();
      report(true);
      expect(fp.isOpen).toBe(true);
      report(false);
      expect(fp.isOpen).toBe(false);
      expect(fp.calendarContainer.hidden).toBe(true);
      // Closed, it watches nothing; opened again, it watches again.
      expect(observers.every((o) => o.targets.length === 0)).toBe(true);
      fp.open();
      report(false);
      expect(fp.isOpen).toBe(false);
    } finally {
      delete window.IntersectionObserver;
    }
  });

  it('takes its calendar out of the page when destroyed, and the field no longer opens it', () => {
    const calendar = fp.calendarContainer;
    fp.destroy();
    expect(calendar.isConnected).toBe(false);
    click(field);
    expect(fp.isOpen).toBe(false);
  });
});
