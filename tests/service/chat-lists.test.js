// The chat lists' replies: the open chats of a site with the site's role flags, each chat
// with the fields the console reads (blocking and translation flags included).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, PICKER_EMAIL, clientFor, startService } from './helpers.js';

let service;
let demo;
let picker;

beforeAll(async () => {
  service = await startService();
  demo = (await clientFor(service, DEMO_EMAIL)).api;
  picker = (await clientFor(service, PICKER_EMAIL)).api;
});
afterAll(() => service.close());

const chatOf = (reply, id) => reply.chats.find((c) => c.id === id);

describe('active chats', () => {
  it("lists the site's open chats with the owner's role flags", async () => {
    const reply = await demo.getActiveChats(1);
    expect(reply).toMatchObject({ success: true, is_owner: true, include_owner: true });
    expect(reply.chats.map((c) => c.id).sort()).toEqual([101, 102]);
    expect(chatOf(reply, 101)).toMatchObject({ site_id: 1, mode: 'pending_operator', visitor_name: 'Anna', visitor_blocked: false });
  });

  it('gives an operator of a site routed without its owner the flags of a non-owner', async () => {
    const reply = await picker.getActiveChats(3);
    expect(reply).toMatchObject({ success: true, is_owner: false, include_owner: false });
  });

  it('carries the translation switch: on until an operator turns it off', async () => {
    expect(chatOf(await demo.getActiveChats(1), 101).translation_enabled).toBe(true);
    await demo.toggleTranslation(101, false);
    expect(chatOf(await demo.getActiveChats(1), 101).translation_enabled).toBe(false);
    const { conversation } = await demo.getMessages(101);
    expect(conversation.translation_enabled).toBe(false);
    await demo.toggleTranslation(101, true);
    expect(chatOf(await demo.getActiveChats(1), 101).translation_enabled).toBe(true);
  });
});
