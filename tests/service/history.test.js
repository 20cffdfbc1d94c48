// The dialog history's records: the state in `status` is "closed" for an ended
// conversation and the chat's mode while it is open, so the transcript header can tell an
// open operator chat from a closed one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, clientFor, control, startService } from './helpers.js';

let service;
let api;

beforeAll(async () => {
  service = await startService();
  ({ api } = await clientFor(service, DEMO_EMAIL));
});
afterAll(() => service.close());

async function historyRecord(id) {
  const reply = await api._fetch(`/api/v1/sites/1/conversations?page=1&per_page=100`);
  return reply.data.find((c) => c.id === id);
}

describe('history records', () => {
  // [mode, closed, status listed]
  it.each([
    ['operator', false, 'operator'],
    ['pending_operator', false, 'pending_operator'],
    ['ai', false, 'ai'],
    ['operator', true, 'closed'],
    ['ai', true, 'closed'],
  ])('a %s conversation (closed: %s) is listed with status %s', async (mode, closed, status) => {
    const { conversation } = await control(service, 'POST', '/conversations', { site_id: 1, mode, visitor_name: 'Tess', content: 'Hi' });
    if (closed) await control(service, 'POST', `/conversations/${conversation.id}/state`, { status: 'closed' });
    expect(await historyRecord(conversation.id)).toMatchObject({ mode, status });
  });

  it('the generated history is closed throughout and the status filter still selects by state', async () => {
    const closed = await api._fetch('/api/v1/sites/1/conversations?page=1&per_page=100&status=closed');
    expect(closed.data.length).toBeGreaterThan(0);
    expect(closed.data.every((c) => c.status === 'closed')).toBe(true);
    const operator = await api._fetch('/api/v1/sites/1/conversations?page=1&per_page=100&status=operator');
    expect(operator.data.every((c) => c.mode === 'operator')).toBe(true);
  });
});
