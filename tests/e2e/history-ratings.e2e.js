// The dialog history and the ratings screen in Chromium, on the built page, against the
// stand-in service: the history's pages, status filter and search, a transcript with its
// rating among the messages; the ratings with their totals, filtered by score, by what was
// rated and by date (presets and the calendar), and the way from a rating to its transcript.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

// The demo account owns site 1 "Demo Shop": 26 generated closed conversations plus the
// open chats 101 and 102, so the history has two pages of 20.
const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';
const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

async function token() {
  const reply = await stack.signIn(DEMO, PASSWORD);
  if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
  return reply.token;
}

// A REST call of the service as the demo operator.
async function asOperator(bearer, path) {
  const reply = await (await fetch(`${stack.service.url}/api/v1${path}`, { headers: { Authorization: `Bearer ${bearer}` } })).json();
  if (!reply.success) throw new Error(`GET ${path} refused: ${reply.error}`);
  return reply;
}

async function openConsole(bearer) {
  const credentials = { apiUrl: stack.service.url, token: bearer, apiKey: bearer, siteId: 1, userEmail: DEMO, siteName: 'Demo Shop' };
  return stack.openDashboard(credentials);
}

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const cards = (page) => page.locator('.dialog-card');
const cardIds = (page) => cards(page).evaluateAll((els) => els.map((el) => Number(el.dataset.dialogId)));
const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const idle = (page, field) => page.waitForFunction((f) => window.Alpine.$data(document.getElementById('app'))[f] === false, field);

async function requests(path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === 'GET' && r.path === path).map((r) => r.query);
}

async function newChat(fields) {
  const { conversation } = await stack.control('POST', 'conversations', fields);
  if (!conversation) throw new Error('the conversation was not created');
  return conversation.id;
}

// The local calendar day of the browser page, as the screen writes it.
const browserToday = (page) =>
  page.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  });

describe('dialog history', () => {
  it('pages through the history, filters by status on the page shown, and searches', async () => {
    const bearer = await token();
    const first = await asOperator(bearer, '/sites/1/conversations?page=1&per_page=20');
    const second = await asOperator(bearer, '/sites/1/conversations?page=2&per_page=20');
    const { page, problems } = await openConsole(bearer);

    await page.click('.nav-item[data-page="dialogs"]');
    await expect.poll(() => cardIds(page)).toEqual(first.data.map((c) => c.id));
    expect(await page.locator('.dialogs-pager-info').textContent()).toBe('Page 1 of 2');
    expect(await page.locator('.dialogs-pager [data-pager="prev"]').isDisabled()).toBe(true);

    await page.click('.dialogs-pager [data-pager="next"]');
    await expect.poll(() => cardIds(page)).toEqual(second.data.map((c) => c.id));
    expect(await page.locator('.dialogs-pager-info').textContent()).toBe('Page 2 of 2');
    expect(await page.locator('.dialogs-pager [data-pager="next"]').isDisabled()).toBe(true);

    // A status filter goes to page 1 of its results.
    const closed = await asOperator(bearer, '/sites/1/conversations?page=1&per_page=20&status=closed');
    await page.selectOption('select[name="dialogs-filter"]', 'closed');
    await expect.poll(() => cardIds(page)).toEqual(closed.data.map((c) => c.id));
    expect((await requests('/api/v1/sites/1/conversations')).at(-1)).toEqual({ page: '1', per_page: '20', status: 'closed' });
    expect(await page.locator('.dialog-card .dialog-mode').allTextContents()).not.toContain('Closed');

    // Typing narrows the loaded page at once (a session id matches too), and the search then
    // goes to the service for page 1 of its results.
    // From page 2 of the closed conversations, a search asks for page 1 of its results.
    expect(closed.pagination.pages).toBe(2);
    await page.click('.dialogs-pager [data-pager="next"]');
    await expect.poll(() => appField(page, 'dialogsPage')).toBe(2);
    await idle(page, 'dialogsLoading');
    const target = closed.data[1];
    await page.fill('input[name="dialogs-search"]', target.session_id.toUpperCase());
    await expect.poll(() => cardIds(page)).toEqual([target.id]);
    await expect.poll(async () => (await requests('/api/v1/sites/1/conversations')).at(-1)).toEqual({
      page: '1',
      per_page: '20',
      status: 'closed',
      search: target.session_id.toUpperCase(),
    });
    await idle(page, 'dialogsLoading');
    await expect.poll(() => cardIds(page)).toEqual([target.id]);
    expect(await appField(page, 'dialogsPage')).toBe(1);
    await page.fill('input[name="dialogs-search"]', 'nobody-at-all');
    await expect.poll(() => page.locator('.dialogs-empty').textContent()).toContain('No dialogs found');
    await page.fill('input[name="dialogs-search"]', '');
    await expect.poll(() => cardIds(page)).toEqual(closed.data.map((c) => c.id));
    expect(problems).toEqual([]);
  });

  it('reads a transcript with its rating among the messages, and goes back to the list as it was', async () => {
    const chat = await newChat({ site_id: 1, mode: 'ai', visitor_name: 'Greta <b>G</b>', visitor_email: 'greta@mail.example', content: 'Do you sell <i>seeds</i>? https://shop.example/seeds?a=1&b=2' });
    await stack.control('POST', `conversations/${chat}/visitor-message`, { content: 'Thanks!' });
    await stack.control('POST', `conversations/${chat}/state`, { status: 'closed' });
    const { rating } = await stack.control('POST', 'ratings', { conversation_id: chat, score: 1, comment: 'Too <b>slow</b>' });
    expect(rating.rated_entity_type).toBe('ai');

    const { page, problems } = await openConsole(await token());
    await page.click('.nav-item[data-page="dialogs"]');
    await page.fill('input[name="dialogs-search"]', 'greta');
    // The search narrows the loaded page at once and then asks for the first page of its
    // results; the transcript is opened once that reload has landed.
    await expect
      .poll(async () => (await requests('/api/v1/sites/1/conversations')).some((q) => q.search === 'greta'))
      .toBe(true);
    await idle(page, 'dialogsLoading');
    const card = page.locator(`.dialog-card[data-dialog-id="${chat}"]`);
    await card.waitFor();
    expect(await card.locator('.dialog-card-name').textContent()).toBe('Greta <b>G</b>');
    expect(await card.locator('.dialog-card-id').textContent()).toBe(`Visitor #${chat}`);
    expect(await card.locator('.dialog-mode').textContent()).toBe('AI');
    expect(await card.locator('.dialog-card-rating').getAttribute('title')).toBe('🤖 AI');

    await card.click();
    await idle(page, 'dialogMessagesLoading');
    const detail = page.locator('[data-testid="dialog-detail"]');
    await detail.waitFor();
    expect(await page.locator('[data-testid="dialog-title"]').textContent()).toBe('Greta <b>G</b>');
    expect(await page.locator('.dialog-detail-sub').textContent()).toMatch(new RegExp(`^Dialog #${chat} · \\d`));
    expect(await page.locator('.dialog-detail-email').textContent()).toBe('greta@mail.example');
    expect(await page.locator('[data-testid="dialog-header-mode"]').textContent()).toBe('Closed');

    const rows = page.locator('.dialog-row');
    const kinds = await rows.evaluateAll((els) => els.map((el) => el.dataset.kind));
    expect(kinds.slice(0, 2)).toEqual(['visitor', 'visitor']);
    expect(kinds.filter((k) => k === 'rating')).toHaveLength(1);
    const first = rows.first().locator('.msg-text');
    expect(await first.textContent()).toBe('Do you sell <i>seeds</i>? https://shop.example/seeds?a=1&b=2');
    expect(await first.locator('i').count()).toBe(0);
    expect(await first.locator('a').getAttribute('href')).toBe('https://shop.example/seeds?a=1&b=2');
    const ratingRow = page.locator('.dialog-row[data-kind="rating"]');
    expect(await ratingRow.locator('.rating-badge-lg svg').getAttribute('stroke')).toBe('#ef4444');
    expect(await ratingRow.locator('.dialog-rating-who').textContent()).toBe('🤖 AI Assistant');
    expect(await ratingRow.locator('.dialog-rating-comment').textContent()).toBe('«Too <b>slow</b>»');
    expect(await ratingRow.locator('.dialog-rating-comment b').count()).toBe(0);
    // The transcript area is scrolled to its end.
    await expect
      .poll(() => page.locator('[data-pane="dialog-transcript"]').evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop <= 1))
      .toBe(true);

    const listRequests = (await requests('/api/v1/sites/1/conversations')).length;
    await page.click('.dialog-back');
    await expect.poll(() => cardIds(page)).toEqual([chat]);
    expect(await detail.isVisible()).toBe(false);
    // A later screen's load, awaited: going back asked for no list before it.
    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    await expect.poll(async () => (await requests('/api/v1/sites/1/ratings')).length).toBeGreaterThan(0);
    expect(await requests('/api/v1/sites/1/conversations')).toHaveLength(listRequests);
    expect(problems).toEqual([]);
  });
});

describe('ratings', () => {
  it('shows the totals, filters by score and kind without refetching them, and by date with fresh totals', async () => {
    const bearer = await token();
    // Today's ratings: one bad of the AI, one excellent of an operator.
    const aiChat = await newChat({ site_id: 1, mode: 'ai', visitor_name: 'Hana', content: 'Hello' });
    const opChat = await newChat({ site_id: 1, mode: 'operator', visitor_name: 'Ivo', content: 'Hi' });
    await stack.control('POST', 'ratings', { conversation_id: aiChat, score: 1, comment: 'Useless' });
    await stack.control('POST', 'ratings', { conversation_id: opChat, score: 3 });
    const all = (await asOperator(bearer, '/sites/1/ratings/stats')).stats;

    const { page, problems } = await openConsole(bearer);
    await stack.control('DELETE', 'requests');
    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    const totals = () => page.locator('.ratings-total-card .ratings-total-value').evaluateAll((els) => els.map((el) => el.textContent.trim()));
    const average = `${all.avg_score.toFixed(1)} / 3`;
    await expect.poll(totals).toEqual([average, String(all.total), String(all.bad_count), String(all.ok_count), String(all.excellent_count)]);
    const shown = await asOperator(bearer, '/sites/1/ratings?page=1');
    await expect.poll(() => page.locator('.rating-card').count()).toBe(shown.data.length);

    // Score and kind: the list follows, the totals stay without a new request.
    await page.selectOption('select[name="ratings-score"]', '1');
    await idle(page, 'ratingsLoading');
    const bad = await asOperator(bearer, '/sites/1/ratings?page=1&score=1');
    await expect.poll(() => page.locator('.rating-card').count()).toBe(bad.data.length);
    expect(await page.locator('.rating-score-icon svg').evaluateAll((els) => [...new Set(els.map((e) => e.getAttribute('stroke')))])).toEqual(['#ef4444']);
    await page.selectOption('select[name="ratings-entity"]', 'ai');
    await idle(page, 'ratingsLoading');
    const badAi = await asOperator(bearer, '/sites/1/ratings?page=1&score=1&entity_type=ai');
    await expect.poll(() => page.locator('.rating-card').count()).toBe(badAi.data.length);
    expect(await page.locator('.rating-tag').allTextContents()).toEqual(badAi.data.map(() => 'AI'));
    expect(await requests('/api/v1/sites/1/ratings/stats')).toHaveLength(1);
    expect((await requests('/api/v1/sites/1/ratings')).at(-1)).toEqual({ page: '1', score: '1', entity_type: 'ai' });
    await expect.poll(totals).toEqual([average, String(all.total), String(all.bad_count), String(all.ok_count), String(all.excellent_count)]);

    // Today: the list and the totals of today's ratings.
    const today = await browserToday(page);
    const todays = (await asOperator(bearer, `/sites/1/ratings/stats?date_from=${today}&date_to=${today}`)).stats;
    await page.click('.ratings-preset[data-preset="today"]');
    await idle(page, 'ratingsLoading');
    expect((await requests('/api/v1/sites/1/ratings/stats')).at(-1)).toEqual({ date_from: today, date_to: today });
    expect((await requests('/api/v1/sites/1/ratings')).at(-1)).toEqual({ page: '1', score: '1', entity_type: 'ai', date_from: today, date_to: today });
    await expect.poll(() => page.locator('.ratings-total-card[data-total="total"] .ratings-total-value').textContent()).toBe(String(todays.total));
    expect(await page.locator('.rating-card-name').allTextContents()).toContain('Hana');
    expect(await page.locator('.ratings-preset.active').allTextContents()).toEqual(['Today']);

    // "Today" again removes the range and fetches the undated totals.
    await page.click('.ratings-preset[data-preset="today"]');
    await idle(page, 'ratingsLoading');
    expect((await requests('/api/v1/sites/1/ratings/stats')).at(-1)).toEqual({});
    expect(await page.locator('.ratings-preset.active').count()).toBe(0);
    expect(await page.locator('.ratings-clear').isVisible()).toBe(false);
    expect(problems).toEqual([]);
  });

  it('picks a range in the calendar: nothing before the second day, no day after today, a one-day range sends one date', async () => {
    const bearer = await token();
    const chat = await newChat({ site_id: 1, mode: 'ai', visitor_name: 'Jana', content: 'Hello' });
    await stack.control('POST', 'ratings', { conversation_id: chat, score: 2 });
    const { page, problems } = await openConsole(bearer);
    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    await page.click('.ratings-preset[data-preset="yesterday"]');
    await idle(page, 'ratingsLoading');
    await stack.control('DELETE', 'requests');

    await page.click('.ratings-preset[data-preset="custom"]');
    const calendar = page.locator('.range-calendar.open');
    await calendar.waitFor();
    expect(await page.locator('.ratings-preset.active').allTextContents()).toEqual(['Period']);
    expect(await page.locator('[data-ratings-range]').isVisible()).toBe(true);
    const todayCell = calendar.locator('.range-day.today');
    // Every later day of the month shown is disabled, and so is the way to the next month.
    const later = await calendar.locator('.range-day').evaluateAll((els) => {
      const i = els.findIndex((el) => el.classList.contains('today'));
      return els.slice(i + 1).map((el) => el.disabled);
    });
    expect(later.every(Boolean)).toBe(true);
    expect(await calendar.locator('.range-calendar-step[aria-label="Next month"]').isDisabled()).toBe(true);
    expect(
      await page.evaluate(() => {
        const max = window.Alpine.$data(document.getElementById('app'))._ratingsFp.config.maxDate;
        const now = new Date();
        return max.getTime() === new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
      }),
    ).toBe(true);

    // One click is one date: nothing is asked (the one request below is the second click's),
    // the dates of "yesterday" stay.
    await todayCell.click();
    await expect.poll(() => calendar.locator('.range-day.today').getAttribute('class')).toContain('selected');
    const yesterday = await app(page, 'ratingsDateFrom');
    expect(await app(page, 'ratingsDateTo')).toBe(yesterday);
    // The second click on the same day closes the range.
    await todayCell.click();
    await idle(page, 'ratingsLoading');
    const today = await browserToday(page);
    expect(await requests('/api/v1/sites/1/ratings')).toEqual([{ page: '1', date_from: today, date_to: today }]);
    expect(await requests('/api/v1/sites/1/ratings/stats')).toEqual([{ date_from: today, date_to: today }]);
    await expect.poll(() => page.locator('.rating-card-name').allTextContents()).toContain('Jana');
    expect(await page.locator('[data-ratings-range]').inputValue()).toContain(today);

    // Clearing the range.
    await page.click('.ratings-clear');
    await idle(page, 'ratingsLoading');
    expect((await requests('/api/v1/sites/1/ratings/stats')).at(-1)).toEqual({});
    expect(await page.locator('[data-ratings-range]').isVisible()).toBe(false);
    expect(problems).toEqual([]);
  });

  it('leads from a rating to its transcript; a conversation not on the history page opens under a "Closed" header', async () => {
    // A chat the demo operator (the site's owner) answers, rated: "Open chat" is on the
    // operator's own rating.
    const chat = await newChat({ site_id: 1, mode: 'operator', visitor_name: 'Kasia', visitor_email: 'kasia@mail.example', content: 'Where is my parcel?' });
    const { rating } = await stack.control('POST', 'ratings', { conversation_id: chat, score: 3, comment: 'Great help' });
    expect(rating.rated_entity_type).toBe('operator');
    const { page, problems } = await openConsole(await token());
    // The history page shown holds the closed conversations only, so not this open one.
    await page.click('.nav-item[data-page="dialogs"]');
    await page.selectOption('select[name="dialogs-filter"]', 'closed');
    await idle(page, 'dialogsLoading');
    expect(await cardIds(page)).not.toContain(chat);

    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    const card = page.locator('.rating-card').filter({ has: page.locator('.rating-card-name', { hasText: 'Kasia' }) });
    expect(await card.locator('.rating-card-comment').textContent()).toBe('Great help');
    expect(await card.locator('.rating-tag').textContent()).toBe(rating.operator_name);
    await card.locator('.rating-open').click();
    await expect.poll(() => app(page, 'page')).toBe('dialogs');
    await idle(page, 'dialogMessagesLoading');
    expect(await page.locator('[data-testid="dialog-title"]').textContent()).toBe('Kasia');
    expect(await page.locator('.dialog-detail-email').textContent()).toBe('kasia@mail.example');
    expect(await page.locator('[data-testid="dialog-header-mode"]').textContent()).toBe('Closed');
    const ratingRow = page.locator('.dialog-row[data-kind="rating"]');
    expect(await ratingRow.locator('.dialog-rating-comment').textContent()).toBe('«Great help»');
    expect(await ratingRow.locator('.dialog-rating-who').textContent()).toBe(`👤 ${rating.operator_name}`);
    expect(await page.locator('.dialog-row[data-kind="visitor"] .msg-text').first().textContent()).toBe('Where is my parcel?');

    // A rating in the history's page opens that record: back to the list, "All", and again.
    await page.click('.dialog-back');
    await page.selectOption('select[name="dialogs-filter"]', '');
    await idle(page, 'dialogsLoading');
    expect(await cardIds(page)).toContain(chat);
    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    await card.locator('.rating-open').click();
    await idle(page, 'dialogMessagesLoading');
    expect(await page.locator('[data-testid="dialog-header-mode"]').textContent()).toBe('Operator');
    expect(problems).toEqual([]);
  });

  it('a refused ratings page shows the empty text and no totals after a preset', async () => {
    const { page, problems } = await openConsole(await token());
    await page.click('.nav-item[data-page="ratings"]');
    await idle(page, 'ratingsLoading');
    // The browser repeats a GET whose connection drops, so several tries are dropped.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/ratings', method: 'GET', drop: true, count: 10 });
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/ratings/stats', method: 'GET', status: 500, error: 'boom' });
    const quiet = await watchToast(page);
    await page.click('.ratings-preset[data-preset="yesterday"]');
    await idle(page, 'ratingsLoading');
    await expect.poll(() => page.locator('.ratings-empty').textContent()).toContain('No ratings yet');
    expect(await page.locator('[data-testid="ratings-totals"]').isVisible()).toBe(false);
    expect(await quiet.texts()).toEqual([]);
    expect(problems).toEqual([]);
  });
});
