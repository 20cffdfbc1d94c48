// Chat-bot, widget and live-chat settings of a site, the installation code
// of the widget, and the AI providers of the account.
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { configChanges } from '../lib/chatbot-config.js';
import { fail, ok } from '../lib/envelope.js';

export function widgetCode(baseUrl, site) {
  return `<!-- Nemla.Chat widget -->
<script src="${baseUrl}/widget/widget.js" data-site-key="${site.site_key}" async></script>`;
}

export function chatbotRoutes({ state, requireAuth }) {
  const r = Router();

  const configView = (site) => ({ site_id: site.id, ...structuredClone(state.chatbotConfigs.get(site.id)) });

  r.get('/sites/:siteId/chatbot', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId);
    if (!site) return undefined;
    return ok(res, { config: configView(site) });
  });

  r.put('/sites/:siteId/chatbot', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_manage_settings' });
    if (!site) return undefined;
    const { changes, error } = configChanges(bodyOf(req));
    if (error) return fail(res, 400, error, 'invalid_value');
    Object.assign(state.chatbotConfigs.get(site.id), changes);
    return ok(res, { config: configView(site) });
  });

  r.get('/sites/:siteId/widget-code', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId);
    if (!site) return undefined;
    return ok(res, { code: widgetCode(`${req.protocol}://${req.get('host')}`, site) });
  });

  r.get('/ai-providers', requireAuth, (req, res) => ok(res, { providers: structuredClone(state.aiProviders) }));

  return r;
}
