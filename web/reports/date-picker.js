// The ratings screen's date-range picker, a chunk of its own (with its stylesheet) that the
// screen imports the first time "Period" is chosen.
//
//   const fp = rangePicker(field, { maxDate: 'today', onChange: (dates) => … });
//
// A month calendar under the field. The first click on a day starts a range, the second
// ends it (the same day twice is a one-day range) and closes the calendar; `onChange` gets
// the chosen days (local midnight), one after the first click and two, in order, after the
// second. Days after `maxDate` cannot be chosen. The field shows "YYYY-MM-DD" or
// "YYYY-MM-DD to YYYY-MM-DD". Month and weekday names come from the page's language.
//
// The object it gives back: config.maxDate, selectedDates, isOpen, open(), close(),
// clear(emit = true), set('maxDate', value), setDate(dates, emit = false), destroy().

import './date-picker.css';

const pad = (n) => String(n).padStart(2, '0');
const dayOf = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const isDay = (d) => d instanceof Date && !Number.isNaN(d.getTime());

/** "YYYY-MM-DD" of a day in local time. */
export function formatDay(d) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The last day that may be chosen: "today", a date, or none. */
export function lastDay(value, now = new Date()) {
  if (value === 'today') return dayOf(now);
  return isDay(value) ? dayOf(value) : null;
}

/**
 * The cells of a month, weeks starting on Monday: null for the blanks before the first day,
 * then each day of the month.
 */
export function monthCells(year, month) {
  const first = new Date(year, month, 1);
  const blanks = (first.getDay() + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells = Array.from({ length: blanks }, () => null);
  for (let d = 1; d <= days; d += 1) cells.push(new Date(year, month, d));
  return cells;
}

function element(doc, tag, className, text) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export default function rangePicker(field, options = {}) {
  const doc = field.ownerDocument;
  const win = doc.defaultView;
  const onChange = typeof options.onChange === 'function' ? options.onChange : () => {};
  const locale = () => doc.documentElement.lang || undefined;

  const fp = {
    config: { mode: 'range', maxDate: lastDay(options.maxDate) },
    selectedDates: [],
    isOpen: false,
    calendarContainer: null,
  };

  let shown = dayOf(fp.config.maxDate || new Date());
  shown.setDate(1);

  const calendar = element(doc, 'div', 'range-calendar');
  calendar.setAttribute('role', 'dialog');
  calendar.hidden = true;
  const head = element(doc, 'div', 'range-calendar-head');
  const prev = element(doc, 'button', 'range-calendar-step', '‹');
  const next = element(doc, 'button', 'range-calendar-step', '›');
  const title = element(doc, 'span', 'range-calendar-title');
  const grid = element(doc, 'div', 'range-calendar-grid');
  for (const [button, step, label] of [
    [prev, -1, 'Previous month'],
    [next, 1, 'Next month'],
  ]) {
    button.type = 'button';
    button.setAttribute('aria-label', label);
    button.addEventListener('click', () => {
      shown = new Date(shown.getFullYear(), shown.getMonth() + step, 1);
      render();
    });
  }
  head.append(prev, title, next);
  calendar.append(head, grid);
  doc.body.append(calendar);
  fp.calendarContainer = calendar;

  const after = (d) => fp.config.maxDate !== null && d.getTime() > fp.config.maxDate.getTime();

  function showValue() {
    field.value = fp.selectedDates.map(formatDay).join(' to ');
  }

  function render() {
    const lang = locale();
    title.textContent = shown.toLocaleDateString(lang, { month: 'long', year: 'numeric' });
    next.disabled = fp.config.maxDate !== null && new Date(shown.getFullYear(), shown.getMonth() + 1, 1) > fp.config.maxDate;
    grid.replaceChildren();
    // Weekday names from a known Monday (2024-01-01).
    for (let i = 0; i < 7; i += 1) {
      grid.append(element(doc, 'span', 'range-weekday', new Date(2024, 0, 1 + i).toLocaleDateString(lang, { weekday: 'short' })));
    }
    const today = dayOf(new Date()).getTime();
    const [from, to] = fp.selectedDates.map((d) => d.getTime());
    for (const day of monthCells(shown.getFullYear(), shown.getMonth())) {
      if (day === null) {
        grid.append(element(doc, 'span', 'range-blank'));
        continue;
      }
      const t = day.getTime();
      const cell = element(doc, 'button', 'range-day', String(day.getDate()));
      cell.type = 'button';
      cell.dataset.date = formatDay(day);
      cell.disabled = after(day);
      cell.classList.toggle('today', t === today);
      cell.classList.toggle('selected', t === from || t === to);
      cell.classList.toggle('in-range', to !== undefined && t > from && t < to);
      cell.addEventListener('click', () => pick(day));
      grid.append(cell);
    }
  }

  function pick(day) {
    if (after(day)) return;
    const chosen = fp.selectedDates.length === 1 ? [fp.selectedDates[0], day] : [day];
    fp.selectedDates = chosen.sort((a, b) => a - b);
    showValue();
    render();
    onChange(fp.selectedDates.slice());
    if (fp.selectedDates.length === 2) fp.close();
  }

  function outside(event) {
    if (!calendar.contains(event.target) && event.target !== field) fp.close();
  }

  function escape(event) {
    if (event.key === 'Escape') fp.close();
  }

  // The field can stop being shown without a click anywhere: another screen opened from a
  // pop-up, the tray or a shortcut, or another period chosen. The calendar goes with it
  // rather than float over the next screen.
  let watch = null;
  function watchField() {
    if (watch || typeof win.IntersectionObserver !== 'function') return;
    watch = new win.IntersectionObserver((entries) => {
      if (entries.some((e) => e.target === field && !e.isIntersecting)) fp.close();
    });
    watch.observe(field);
  }

  fp.open = () => {
    if (fp.selectedDates.length > 0) shown = new Date(fp.selectedDates[0].getFullYear(), fp.selectedDates[0].getMonth(), 1);
    render();
    const box = field.getBoundingClientRect();
    calendar.hidden = false;
    // Under the field, moved left as far as it takes to stay inside the window.
    const room = win.innerWidth - calendar.offsetWidth - 8;
    calendar.style.left = `${Math.max(0, Math.min(box.left, room)) + win.scrollX}px`;
    calendar.style.top = `${box.bottom + win.scrollY + 4}px`;
    calendar.classList.add('open');
    if (!fp.isOpen) {
      doc.addEventListener('mousedown', outside, true);
      doc.addEventListener('keydown', escape, true);
    }
    fp.isOpen = true;
    watchField();
  };

  fp.close = () => {
    if (watch) watch.disconnect();
    watch = null;
    calendar.hidden = true;
    calendar.classList.remove('open');
    doc.removeEventListener('mousedown', outside, true);
    doc.removeEventListener('keydown', escape, true);
    fp.isOpen = false;
  };

  fp.clear = (emit = true) => {
    fp.selectedDates = [];
    showValue();
    render();
    if (emit) onChange([]);
  };

  fp.set = (name, value) => {
    if (name === 'maxDate') fp.config.maxDate = lastDay(value);
    render();
  };

  // Days after the last one are left out, as a click on them would be.
  fp.setDate = (dates, emit = false) => {
    const days = (Array.isArray(dates) ? dates : [dates]).filter(isDay).map(dayOf);
    fp.selectedDates = days.filter((d) => !after(d)).slice(0, 2).sort((a, b) => a - b);
    showValue();
    render();
    if (emit) onChange(fp.selectedDates.slice());
  };

  fp.destroy = () => {
    fp.close();
    field.removeEventListener('click', fp.open);
    calendar.remove();
  };

  field.addEventListener('click', fp.open);
  render();
  return fp;
}
