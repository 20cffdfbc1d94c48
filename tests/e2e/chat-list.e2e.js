// A long chat list in Chromium, on the built page, against the stand-in service: scrolled to
// its end and back, every chat is drawn on the way and in the list's order, never more than a
// bounded number of rows at a time, and what the operator looks at is always a row that moves
// only as far as the list is scrolled (the spacer that stands for the rows scrolled past is
// exactly as high as they were).

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';
const PICKER_ID = 2;
const CHATS = 260;
const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

async function openConsole(bearer) {
  const credentials = { apiUrl: stack.service.url, token: bearer, apiKey: bearer, siteId: 2, userEmail: PICKER, siteName: 'Garden Store' };
  const { page, problems } = await stack.openDashboard(credentials);
  await page.click('.nav-item[data-page="chat"]');
  await page.click('.chat-tab[data-tab="active"]');
  return { page, problems };
}

// Scrolls the list a step each frame in `direction` until its end (or its top); after each
// step notes the chats drawn, whether the point in the middle of the list's view is on a row,
// and how far the row at the top of the view moved against how far the list was scrolled
// (rows drawn or let go elsewhere must not move it).
function scrollList(direction) {
  const list = document.querySelector('.chat-list');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const rows = () => [...list.querySelectorAll('.chat-item')];
  const drawn = () => rows().map((el) => Number(el.dataset.chatId));
  const steps = [];
  return (async () => {
    for (let i = 0; i < 2000; i++) {
      const top = list.getBoundingClientRect().top;
      const anchor = rows().find((el) => el.getBoundingClientRect().bottom > top);
      const anchorTop = anchor.getBoundingClientRect().top;
      const before = list.scrollTop;
      list.scrollTop += direction * 300;
      const scrolled = list.scrollTop - before;
      await frame();
      await frame();
      const box = list.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const jump = anchor.isConnected ? Math.abs(anchorTop - anchor.getBoundingClientRect().top - scrolled) : Infinity;
      steps.push({ ids: drawn(), onRow: !!(hit && hit.closest('.chat-item')), jump });
      const atEnd = direction > 0 ? list.scrollHeight - list.scrollTop - list.clientHeight <= 1 : list.scrollTop <= 0;
      if (atEnd && steps.length > 1 && steps.at(-2).ids.join() === steps.at(-1).ids.join()) break;
    }
    return steps;
  })();
}

describe('a long chat list', () => {
  it('scrolled to its end and back: every chat drawn on the way and in order, rows bounded, never a gap or a jump', async () => {
    const { token } = await stack.signIn(PICKER, PASSWORD);
    for (let i = 0; i < CHATS; i += 20) {
      await Promise.all(
        Array.from({ length: Math.min(20, CHATS - i) }, (_, k) =>
          stack.control('POST', 'conversations', { site_id: 2, mode: 'operator', operator_id: PICKER_ID, visitor_name: `Guest ${i + k}`, content: `hello ${i + k}` }),
        ),
      );
    }
    const { page, problems } = await openConsole(token);
    await page.waitForFunction((n) => window.Alpine.$data(document.getElementById('app')).activeCount >= n, CHATS);
    const order = await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).filteredChats.map((c) => c.id));
    expect(order.length).toBeGreaterThanOrEqual(CHATS);

    const down = await page.evaluate(scrollList, 1);
    const seen = [];
    for (const step of down) for (const id of step.ids) if (!seen.includes(id)) seen.push(id);
    expect(seen).toEqual(order);
    expect(Math.max(...down.map((s) => s.ids.length))).toBeLessThanOrEqual(100);
    expect(down.filter((s) => !s.onRow || s.jump > 1)).toEqual([]);
    // Each step draws a run of the list, in its order.
    for (const { ids } of down) expect(ids).toEqual(order.slice(order.indexOf(ids[0]), order.indexOf(ids[0]) + ids.length));

    const up = await page.evaluate(scrollList, -1);
    expect(up.filter((s) => !s.onRow || s.jump > 1)).toEqual([]);
    expect(up.at(-1).ids[0]).toBe(order[0]);
    expect(await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).chatListSpacer)).toBe(0);
    expect(problems).toEqual([]);
  });
});
