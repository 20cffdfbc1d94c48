// Conversations and the visitors behind them: every change of a chat goes
// through these actions, which keep the records consistent and push the
// socket events the operators' consoles react to. The REST routes, the test
// control and the visitor simulator all use them.
import { EventEmitter } from 'node:events';
import { refuse } from './envelope.js';

export const OPEN_MODES = new Set(['pending_operator', 'operator', 'proactive_pending']);
export const MAX_MESSAGE = 10_000;
const IMAGE_PREVIEW = '📷 Image';

const isoNow = () => new Date().toISOString();
const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export function visitorLanguage(chat) {
  return chat.visitor_lang_override || chat.visitor_lang || '';
}

// The stand-in does not translate: a translation is the text marked with the
// language it would be in, enough to show where translations appear.
function translation(chat, content, from, to) {
  if (chat.translation_enabled === false || !content || !from || !to || from === to) return null;
  return { content_translated: `[${to}] ${content}`, source_lang: from, target_lang: to };
}

export function createChats({ state, realtime }) {
  const events = new EventEmitter();

  const siteOf = (chat) => state.sites.get(chat.site_id);
  const push = (chat, payload, options) => realtime.pushToSite(chat.site_id, payload, options);
  const displayName = (chat) => chat.visitor_custom_name || chat.visitor_name || '';

  function view(chat) {
    const copy = structuredClone(chat);
    copy.visitor_blocked_ai = Boolean(chat.visitor_blocked_ai);
    copy.visitor_blocked_operator = Boolean(chat.visitor_blocked_operator);
    copy.visitor_blocked = copy.visitor_blocked_ai || copy.visitor_blocked_operator;
    // Translation is on unless an operator switched it off (as translation() treats it).
    copy.translation_enabled = chat.translation_enabled !== false;
    if (chat.operator_id) copy.operator_name = state.userById(chat.operator_id)?.name ?? '';
    return copy;
  }

  function addMessage(chat, fields) {
    const message = { id: state.newId('message'), msg_type: 'text', source: 'web', ...fields, created_at: isoNow() };
    const list = state.messages.get(chat.id) ?? [];
    list.push(message);
    state.messages.set(chat.id, list);
    if (message.role !== 'note' && message.role !== 'system' && message.role !== 'page_view') {
      chat.last_message = message.msg_type === 'image' ? IMAGE_PREVIEW : message.content;
      chat.last_message_at = message.created_at;
    }
    chat.messages_count = list.length;
    chat.updated_at = message.created_at;
    return message;
  }

  function requireOpen(chat) {
    if (chat.status === 'closed') refuse(409, 'This chat is closed', 'chat_closed');
  }

  // In priority mode a new chat goes to the first online operator of the
  // list (then of the rest of the site team); otherwise to nobody in particular.
  function routedTo(site) {
    const routing = state.routingOf(site.id);
    if (routing.mode !== 'priority') return null;
    const team = state.siteTeam(site).map((u) => u.id);
    const order = [...routing.list.filter((id) => team.includes(id)), ...team.filter((id) => !routing.list.includes(id))];
    const eligible = order.filter((id) => routing.include_owner || id !== site.owner_id);
    return eligible.find((id) => state.isOnline(site.id, id)) ?? null;
  }

  // Announces a chat that waits for an operator, routed by the site's rules.
  function route(chat, site) {
    chat.routed_to = routedTo(site);
    chat.routed_at = Date.now();
    push(chat, { type: 'transfer_request', conversation_id: chat.id, visitor_name: displayName(chat), routed_to: chat.routed_to });
  }

  // A chat routed to one operator who did not take it within the site's
  // time-out passes to the next online operator of the order; when nobody
  // else is online it is offered to all. Returns the ids of the chats moved.
  function escalate({ now = Date.now(), force = false } = {}) {
    const moved = [];
    for (const chat of state.chats.values()) {
      if (chat.status === 'closed' || chat.mode !== 'pending_operator' || !chat.routed_to) continue;
      const site = siteOf(chat);
      const timeout = Number(state.chatbotConfigs.get(site.id)?.operator_timeout) || 60;
      if (!force && now - (chat.routed_at ?? 0) < timeout * 1000) continue;
      const routing = state.routingOf(site.id);
      const team = state.siteTeam(site).map((u) => u.id);
      const order = [...routing.list.filter((id) => team.includes(id)), ...team.filter((id) => !routing.list.includes(id))].filter(
        (id) => routing.include_owner || id !== site.owner_id,
      );
      const after = order.indexOf(chat.routed_to);
      const rest = [...order.slice(after + 1), ...order.slice(0, Math.max(after, 0))];
      const next = rest.find((id) => id !== chat.routed_to && state.isOnline(site.id, id)) ?? null;
      const text = next ? `No answer: the chat passed to ${state.userById(next).name}` : 'No answer: the chat is offered to all operators';
      chat.routed_to = next;
      chat.routed_at = now;
      addMessage(chat, { role: 'system', content: text });
      push(chat, { type: 'routing_update', conversation_id: chat.id, message: text });
      push(chat, { type: 'transfer_request', conversation_id: chat.id, visitor_name: displayName(chat), routed_to: next });
      moved.push(chat.id);
    }
    return moved;
  }

  // --- Operator actions

  // A member may act on a chat that waits for anyone (or for them) and on
  // their own chats; the owner on every chat of the site.
  function mayHandle(user, chat) {
    const site = siteOf(chat);
    if (site.owner_id === user.id) return true;
    if (chat.mode === 'operator' || chat.mode === 'proactive_pending') return sameId(chat.operator_id, user.id);
    if (chat.mode === 'pending_operator') return !chat.routed_to || sameId(chat.routed_to, user.id);
    return true;
  }

  function take(user, chat) {
    chat.mode = 'operator';
    chat.operator_id = user.id;
    chat.routed_to = null;
    chat.accepted_at = isoNow();
    addMessage(chat, { role: 'system', content: `${user.name} joined the chat` });
    push(chat, { type: 'chat_accepted', conversation_id: chat.id });
  }

  function accept(user, chat) {
    requireOpen(chat);
    if (chat.mode === 'operator') {
      if (sameId(chat.operator_id, user.id)) return chat;
      refuse(409, 'Chat already accepted by another operator', 'already_accepted');
    }
    if (chat.mode !== 'pending_operator') refuse(409, 'This chat is not waiting for an operator', 'not_pending');
    if (!mayHandle(user, chat)) refuse(403, 'This chat is routed to another operator', 'routed_elsewhere');
    take(user, chat);
    return chat;
  }

  function operatorMessage(user, chat, { content = '', imageUrl = null } = {}) {
    requireOpen(chat);
    if (!mayHandle(user, chat)) refuse(403, 'This chat is handled by another operator', 'forbidden');
    // Writing to a waiting chat (or one the AI handles) takes it.
    if (chat.mode !== 'operator' && chat.mode !== 'proactive_pending') take(user, chat);
    const fields = {
      role: 'operator',
      content,
      msg_type: imageUrl ? 'image' : 'text',
      image_url: imageUrl,
      operator_id: user.id,
      operator_name: user.name,
      operator_avatar_url: user.avatar_url ?? '',
      ...translation(chat, content, user.language, visitorLanguage(chat)),
    };
    const message = addMessage(chat, fields);
    push(
      chat,
      {
        type: 'operator_reply',
        conversation_id: chat.id,
        message_id: message.id,
        content: message.content,
        msg_type: message.msg_type,
        image_url: message.image_url,
        content_translated: message.content_translated ?? null,
        source_lang: message.source_lang ?? null,
        target_lang: message.target_lang ?? null,
        operator_id: user.id,
        operator_name: user.name,
        operator_avatar_url: user.avatar_url ?? '',
        source: 'web',
      },
      { exceptUserId: user.id },
    );
    events.emit('operator_message', { chat, message });
    return message;
  }

  function note(user, chat, content) {
    requireOpen(chat);
    return addMessage(chat, { role: 'note', content, operator_id: user.id, operator_name: user.name });
  }

  function transfer(user, chat, target) {
    requireOpen(chat);
    if (chat.mode !== 'operator' && chat.mode !== 'pending_operator') refuse(409, 'Only chats with an operator can be transferred', 'not_transferable');
    if (!mayHandle(user, chat)) refuse(403, 'This chat is handled by another operator', 'forbidden');
    const site = siteOf(chat);
    if (!target || !state.roleOn(site, target.id)) refuse(404, 'Operator not found', 'operator_not_found');
    if (chat.mode === 'operator' && sameId(chat.operator_id, target.id)) refuse(409, 'The chat is already with this operator', 'same_operator');
    const from = chat.mode === 'operator' ? chat.operator_id : user.id;
    chat.mode = 'operator';
    chat.operator_id = target.id;
    chat.routed_to = null;
    addMessage(chat, { role: 'system', content: `Chat transferred to ${target.name}` });
    push(chat, { type: 'chat_transferred', conversation_id: chat.id, from_operator_id: from, to_operator_id: target.id, visitor_name: displayName(chat) });
    return chat;
  }

  function finish(chat, operatorName) {
    chat.status = 'closed';
    chat.ended_at = isoNow();
    chat.routed_to = null;
    if (operatorName) addMessage(chat, { role: 'system', content: `${operatorName} closed the chat` });
    const payload = { type: 'chat_closed', conversation_id: chat.id };
    if (operatorName) payload.operator_name = operatorName;
    push(chat, payload);
    events.emit('chat_closed', { chat });
  }

  function close(user, chat) {
    requireOpen(chat);
    if (!mayHandle(user, chat)) refuse(403, 'This chat is handled by another operator', 'forbidden');
    finish(chat, user.name);
    return chat;
  }

  // Block flags belong to the visitor: every chat of that session on the site.
  function block(chat, type, blocked) {
    const keys = type === 'ai' ? ['visitor_blocked_ai'] : type === 'operator' ? ['visitor_blocked_operator'] : ['visitor_blocked_ai', 'visitor_blocked_operator'];
    for (const other of state.chats.values()) {
      if (other.site_id !== chat.site_id || other.session_id !== chat.session_id) continue;
      for (const key of keys) other[key] = blocked;
    }
    return chat;
  }

  // --- Visitors

  function visitorView(visitor) {
    const site = state.sites.get(visitor.site_id);
    return {
      ...structuredClone(visitor),
      _site_id: visitor.site_id,
      site_domain: site?.domain ?? '',
      _site_domain: site?.domain ?? '',
      _site_name: site?.name || site?.domain || '',
    };
  }

  function openChatOf(sessionId, siteId) {
    for (const chat of state.chats.values()) {
      if (chat.session_id === sessionId && chat.site_id === siteId && chat.status !== 'closed') return chat;
    }
    return null;
  }

  function visitorOnline(siteId, fields) {
    const visitor = {
      name: '',
      email: '',
      page: '',
      title: '',
      referrer: '',
      lang: '',
      city: '',
      country: '',
      country_code: '',
      browser: '',
      os: '',
      known: false,
      proactive_declined: false,
      ...fields,
      site_id: siteId,
      connected_at: Date.now(),
    };
    state.visitors.set(visitor.session_id, visitor);
    realtime.pushToSite(siteId, { type: 'visitor_online', session_id: visitor.session_id, page: visitor.page, title: visitor.title, referrer: visitor.referrer, lang: visitor.lang });
    const chat = openChatOf(visitor.session_id, siteId);
    if (chat) push(chat, { type: 'visitor_returned', conversation_id: chat.id });
    return visitor;
  }

  function visitorOffline(sessionId) {
    const visitor = state.visitors.get(sessionId);
    if (!visitor) return null;
    state.visitors.delete(sessionId);
    realtime.pushToSite(visitor.site_id, { type: 'visitor_offline', session_id: sessionId });
    const chat = openChatOf(sessionId, visitor.site_id);
    if (chat) push(chat, { type: 'visitor_left', conversation_id: chat.id });
    return visitor;
  }

  function visitorPage(sessionId, page, title = '') {
    const visitor = state.visitors.get(sessionId);
    if (!visitor) return null;
    visitor.page = page;
    visitor.title = title;
    realtime.pushToSite(visitor.site_id, { type: 'visitor_page_update', session_id: sessionId, page, title });
    const chat = openChatOf(sessionId, visitor.site_id);
    if (chat) {
      chat.visitor_page = page;
      addMessage(chat, { role: 'page_view', content: title || page, url: page });
      push(chat, { type: 'page_changed', conversation_id: chat.id, title, url: page });
    }
    return visitor;
  }

  function visitorTyping(chat, text) {
    push(chat, { type: 'visitor_typing', conversation_id: chat.id, text });
  }

  // A visitor asks for an operator: the chat waits in the Pending tab.
  function requestOperator(chat) {
    requireOpen(chat);
    const site = siteOf(chat);
    if (chat.visitor_blocked_operator) refuse(403, 'This visitor is blocked for operators', 'visitor_blocked');
    if (!state.chatbotConfigs.get(site.id)?.operator_enabled) refuse(409, 'Live chat with operators is switched off for this site', 'operators_disabled');
    if (chat.mode === 'pending_operator' || chat.mode === 'operator') return chat;
    chat.mode = 'pending_operator';
    route(chat, site);
    return chat;
  }

  function openChat(siteId, visitor, { text = '', mode = 'pending_operator' } = {}) {
    const site = state.sites.get(siteId);
    const at = isoNow();
    const chat = {
      id: state.newId('chat'),
      site_id: siteId,
      session_id: visitor.session_id,
      mode: 'ai',
      status: 'open',
      visitor_name: visitor.name ?? '',
      visitor_email: visitor.email ?? '',
      visitor_phone: visitor.phone ?? '',
      visitor_geo_country: visitor.country_code ?? '',
      visitor_geo_city: visitor.city ?? '',
      visitor_ip: visitor.ip ?? '',
      visitor_browser: visitor.browser ?? '',
      visitor_os: visitor.os ?? '',
      visitor_device: visitor.device ?? 'desktop',
      visitor_page: visitor.page ?? '',
      visitor_lang: visitor.lang ?? '',
      last_message: '',
      last_message_at: at,
      started_at: at,
      created_at: at,
      updated_at: at,
      messages_count: 0,
    };
    state.chats.set(chat.id, chat);
    state.messages.set(chat.id, []);
    if (text) addMessage(chat, { role: 'visitor', content: text });
    if (mode === 'pending_operator') {
      chat.mode = 'pending_operator';
      route(chat, site);
    } else if (mode !== 'ai') {
      chat.mode = mode;
    }
    return chat;
  }

  function visitorMessage(chat, text) {
    requireOpen(chat);
    const site = siteOf(chat);
    const wasProactive = chat.mode === 'proactive_pending';
    const owner = state.userById(site.owner_id);
    const message = addMessage(chat, { role: 'visitor', content: text, ...translation(chat, text, visitorLanguage(chat), owner?.language) });
    if (wasProactive) {
      // The visitor answered: the chat is now with the operator who wrote first.
      chat.mode = 'operator';
      chat.operator_id = chat.proactive_operator_id;
    }
    if (OPEN_MODES.has(chat.mode)) {
      push(chat, {
        type: 'visitor_message',
        conversation_id: chat.id,
        message_id: message.id,
        message: text,
        content_translated: message.content_translated ?? null,
        source_lang: message.source_lang ?? null,
        target_lang: message.target_lang ?? null,
        visitor_name: displayName(chat),
        routed_to: chat.mode === 'pending_operator' ? chat.routed_to ?? null : chat.operator_id ?? null,
        proactive_operator_id: chat.proactive_operator_id ?? null,
      });
    } else if (!chat.visitor_blocked_ai) {
      addMessage(chat, { role: 'assistant', content: 'Thanks for your message! An assistant answer would appear here.' });
    }
    return message;
  }

  function proactive(user, site, visitor, content) {
    if (visitor.proactive_declined) refuse(409, 'The visitor declined proactive messages', 'proactive_declined');
    if (visitor.proactive_sent_by) refuse(409, 'Proactive message has already been sent to this visitor', 'proactive_already_sent');
    if (openChatOf(visitor.session_id, site.id)) refuse(409, 'The visitor already has an open chat', 'chat_exists');
    const chat = openChat(site.id, visitor, { mode: 'proactive_pending' });
    chat.operator_id = user.id;
    chat.proactive_operator_id = user.id;
    visitor.proactive_sent_by = user.id;
    const message = addMessage(chat, {
      role: 'operator',
      content,
      operator_id: user.id,
      operator_name: user.name,
      operator_avatar_url: user.avatar_url ?? '',
      ...translation(chat, content, user.language, visitorLanguage(chat)),
    });
    events.emit('proactive', { chat, message });
    return chat;
  }

  function declineProactive(sessionId) {
    const visitor = state.visitors.get(sessionId);
    if (!visitor) return null;
    visitor.proactive_declined = true;
    realtime.pushToSite(visitor.site_id, { type: 'proactive_declined', session_id: sessionId });
    const chat = openChatOf(sessionId, visitor.site_id);
    if (chat?.mode === 'proactive_pending') finish(chat, null);
    return visitor;
  }

  return {
    events,
    view,
    addMessage,
    accept,
    operatorMessage,
    note,
    transfer,
    close,
    finish,
    block,
    mayHandle,
    routedTo,
    escalate,
    visitorView,
    openChatOf,
    visitorOnline,
    visitorOffline,
    visitorPage,
    visitorTyping,
    requestOperator,
    openChat,
    visitorMessage,
    proactive,
    declineProactive,
  };
}
