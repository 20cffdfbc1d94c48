// The knowledge base of a site: entries (texts, questions and answers, pages
// of the site), the scan of the whole site and the intake of one page.
//
// The stand-in fetches nothing from the network: a scan advances one step
// with every status request and then adds made-up pages of the site's domain;
// a page taken by its address gets a placeholder text.
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { paginate, pageRequest } from '../lib/paging.js';
import { isText } from '../lib/validate.js';

export const CRAWL_STEPS = 3;
const CRAWL_PATHS = [
  ['/', 'Home'],
  ['/about', 'About us'],
  ['/delivery', 'Delivery and payment'],
  ['/faq', 'Frequently asked questions'],
  ['/contact', 'Contact'],
];
const TYPES = ['custom', 'faq', 'crawl'];
const MAX_TITLE = 300;
const MAX_CONTENT = 50_000;

function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function isWebDomain(domain) {
  return typeof domain === 'string' && domain !== '' && !domain.startsWith('t.me/');
}

export function knowledgeRoutes({ state, requireAuth }) {
  const r = Router();
  const perm = { permission: 'can_manage_knowledge' };

  const itemsOf = (siteId) => [...state.knowledge.values()].filter((k) => k.site_id === siteId).sort((a, b) => b.id - a.id);

  function addItem(siteId, fields) {
    const item = { id: state.newId('knowledge'), site_id: siteId, title: null, question: '', url: '', ...fields, created_at: new Date().toISOString() };
    state.knowledge.set(item.id, item);
    return item;
  }

  // Adds a page of the site, replacing an entry taken from the same address.
  function addPage(siteId, url, title, content) {
    const existing = itemsOf(siteId).find((k) => k.type === 'crawl' && k.url === url);
    if (existing) {
      Object.assign(existing, { title, content });
      return existing;
    }
    return addItem(siteId, { type: 'crawl', title, content, url });
  }

  function itemOf(req, res) {
    const id = parseId(req.params.itemId);
    const item = id === null ? null : state.knowledge.get(id);
    if (!item) {
      fail(res, 404, 'Entry not found', 'not_found');
      return null;
    }
    return siteForUser(state, req, res, item.site_id, perm) ? item : null;
  }

  r.get('/sites/:siteId/knowledge', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    const paging = pageRequest(req.query, 30);
    if (paging.error) return fail(res, 400, paging.error, 'invalid_page');
    const type = req.query.type ?? '';
    if (type !== '' && !TYPES.includes(type)) return fail(res, 400, 'type must be custom, faq or crawl', 'invalid_type');
    const items = itemsOf(site.id).filter((k) => !type || k.type === type);
    const { data, pagination } = paginate(structuredClone(items), paging);
    return ok(res, { data, pagination });
  });

  r.post('/sites/:siteId/knowledge', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    const { type = 'custom', content, title = null, question } = bodyOf(req);
    if (type !== 'custom' && type !== 'faq') return fail(res, 400, 'type must be custom or faq', 'invalid_type');
    if (!isText(content, { max: MAX_CONTENT }) || !content.trim()) return fail(res, 400, 'Content is required', 'missing_content');
    if (title !== null && !isText(title, { max: MAX_TITLE })) return fail(res, 400, 'Invalid title', 'invalid_title');
    if (question !== undefined && !isText(question, { max: MAX_TITLE * 4 })) return fail(res, 400, 'Invalid question', 'invalid_question');
    const item = addItem(site.id, { type, content: content.trim(), title: title?.trim() || null, question: type === 'faq' ? (question ?? '').trim() : '' });
    return ok(res, { id: item.id, item: structuredClone(item) });
  });

  r.put('/knowledge/:itemId', requireAuth, (req, res) => {
    const item = itemOf(req, res);
    if (!item) return undefined;
    const { title, content, question } = bodyOf(req);
    if (content !== undefined && (!isText(content, { max: MAX_CONTENT }) || !content.trim())) return fail(res, 400, 'Content is required', 'missing_content');
    if (title !== undefined && title !== null && !isText(title, { max: MAX_TITLE })) return fail(res, 400, 'Invalid title', 'invalid_title');
    if (question !== undefined && question !== null && !isText(question, { max: MAX_TITLE * 4 })) return fail(res, 400, 'Invalid question', 'invalid_question');
    if (content !== undefined) item.content = content;
    if (title !== undefined) item.title = title;
    if (question !== undefined && item.type === 'faq') item.question = question ?? '';
    return ok(res, { id: item.id, item: structuredClone(item) });
  });

  r.delete('/knowledge/:itemId', requireAuth, (req, res) => {
    const item = itemOf(req, res);
    if (!item) return undefined;
    state.knowledge.delete(item.id);
    return ok(res, { deleted: 1 });
  });

  r.delete('/sites/:siteId/knowledge/all', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    const items = itemsOf(site.id);
    for (const item of items) state.knowledge.delete(item.id);
    return ok(res, { deleted: items.length });
  });

  r.post('/sites/:siteId/crawl', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    if (!isWebDomain(site.domain)) return fail(res, 400, 'This project has no web site to scan', 'no_web_site');
    if (state.crawls.get(site.id)?.status === 'running') return fail(res, 409, 'A scan is already running', 'crawl_running');
    state.crawls.set(site.id, { status: 'running', pages_found: 0, steps: 0, started_at: new Date().toISOString() });
    return ok(res, { status: 'running', message: 'Scan started' });
  });

  r.get('/sites/:siteId/crawl-status', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    const crawl = state.crawls.get(site.id);
    if (!crawl) return ok(res, { status: 'idle', pages_found: 0 });
    if (crawl.status === 'running') {
      crawl.steps += 1;
      crawl.pages_found = Math.min(CRAWL_PATHS.length, crawl.steps * 2);
      if (crawl.steps >= CRAWL_STEPS) {
        for (const [path, title] of CRAWL_PATHS) addPage(site.id, `https://${site.domain}${path}`, title, `${title} of ${site.name || site.domain}.`);
        Object.assign(crawl, { status: 'completed', pages_found: CRAWL_PATHS.length, finished_at: new Date().toISOString() });
      }
    }
    return ok(res, { status: crawl.status, pages_found: crawl.pages_found });
  });

  r.post('/sites/:siteId/crawl-url', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, perm);
    if (!site) return undefined;
    const { url } = bodyOf(req);
    let parsed = null;
    try {
      parsed = isText(url, { min: 1, max: 2048 }) && /^https?:\/\/.+/.test(url.trim()) ? new URL(url.trim()) : null;
    } catch {
      parsed = null;
    }
    if (!parsed) return fail(res, 400, 'Enter a valid URL (starts with http:// or https://)', 'invalid_url');
    const title = parsed.pathname === '/' ? parsed.hostname : safeDecode(parsed.pathname.split('/').filter(Boolean).at(-1) ?? parsed.hostname);
    const item = addPage(site.id, parsed.href, title, `Text of the page ${parsed.href}.`);
    return ok(res, { item: structuredClone(item) });
  });

  return r;
}
