// The stand-in service: an HTTP server with the REST interface under /api/v1,
// the operator socket (socket.io) and, in test mode only, the control
// interface under /__control/. `createService` starts one instance with its own
// in-memory state seeded from the fixtures.
import { createServer } from 'node:http';
import express, { Router } from 'express';
import { requireAuth } from './lib/auth.js';
import { errorHandler, jsonBody, requireObjectBody } from './lib/body.js';
import { corsMiddleware } from './lib/cors.js';
import { fail, ok } from './lib/envelope.js';
import { loadFixtures } from './lib/fixtures.js';
import { generatePassword } from './lib/passwords.js';
import { createChats } from './lib/chats.js';
import { attachRealtime } from './lib/realtime.js';
import { createHolds } from './lib/holds.js';
import { createRefusals } from './lib/refusals.js';
import { createRequestLog } from './lib/request-log.js';
import { createState } from './lib/state.js';
import { createSimulator } from './simulator.js';
import { authRoutes } from './routes/auth.js';
import { browserSignInRoutes } from './routes/browser-signin.js';
import { cannedRoutes } from './routes/canned.js';
import { channelRoutes } from './routes/channels.js';
import { chatbotRoutes } from './routes/chatbot.js';
import { controlRoutes } from './routes/control.js';
import { conversationRoutes } from './routes/conversations.js';
import { knowledgeRoutes } from './routes/knowledge.js';
import { operatorRoutes } from './routes/operator.js';
import { profileRoutes } from './routes/profile.js';
import { prepareRelease, releaseRoutes } from './routes/releases.js';
import { reportRoutes } from './routes/reports.js';
import { sessionRoutes } from './routes/session.js';
import { siteRoutes } from './routes/sites.js';
import { teamRoutes } from './routes/team.js';
import { visitorRoutes } from './routes/visitors.js';

export const DEFAULT_HOST = '127.0.0.1';
export const API_PREFIX = '/api/v1';
export const CONTROL_PREFIX = '/__control';
const ESCALATION_CHECK_MS = 5000;

// Every account gets the password the caller gives it, else a random one for
// this instance (the demo account may be given one separately).
function accountPasswords(users, { passwords = {}, demoPassword } = {}) {
  return users.map((u) => ({
    id: u.id,
    email: u.email,
    name: u.name,
    demo: u.demo === true,
    password: passwords[u.email] ?? (u.demo && demoPassword ? demoPassword : generatePassword()),
  }));
}

function apiRouter(ctx) {
  const api = Router();
  api.use(jsonBody({ largePaths: [/^\/sites\/[^/]+\/chatbot$/] }), requireObjectBody());
  api.use(authRoutes(ctx));
  api.use(ctx.browserSignIn.api);
  api.use(ctx.profile.api);
  api.use(siteRoutes(ctx));
  api.use(sessionRoutes(ctx));
  api.use(operatorRoutes(ctx));
  api.use(ctx.conversations.api);
  api.use(visitorRoutes(ctx));
  api.use(cannedRoutes(ctx));
  api.use(chatbotRoutes(ctx));
  api.use(channelRoutes(ctx));
  api.use(knowledgeRoutes(ctx));
  api.use(teamRoutes(ctx));
  api.use(reportRoutes(ctx));
  api.use((req, res) => fail(res, 404, `Unknown endpoint: ${req.method} ${API_PREFIX}${req.path}`, 'not_found'));
  return api;
}

function buildApp(ctx) {
  const app = express();
  app.disable('x-powered-by');
  app.set('etag', false);
  app.use((req, res, next) => (req.path.startsWith(`${CONTROL_PREFIX}/`) ? next() : ctx.requestLog.middleware()(req, res, next)));
  app.use(corsMiddleware());
  if (ctx.test) app.use(CONTROL_PREFIX, jsonBody(), requireObjectBody(), controlRoutes(ctx));
  app.use(ctx.refusals.middleware());
  if (ctx.test) app.use(ctx.holds.middleware());
  app.use(API_PREFIX, apiRouter(ctx));
  app.use(ctx.browserSignIn.pages);
  app.use(ctx.profile.files);
  app.use(ctx.conversations.files);
  app.use(releaseRoutes(ctx));
  app.get('/', (req, res) => ok(res, { service: 'nemla-stand-in', api: API_PREFIX }));
  app.use((req, res) => fail(res, 404, 'Not found', 'not_found'));
  app.use(errorHandler(ctx.log));
  return app;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address());
    });
  });
}

export async function createService(options = {}) {
  const { port = 0, host = DEFAULT_HOST, test = false, fixtures, log = console } = options;
  // The visitor simulator runs by default outside test mode; tests start it
  // through the control interface. `simulator` may also be { seed, intervalMs }.
  const { run: simulatorRun, ...simulatorOptions } = typeof options.simulator === 'object' && options.simulator ? options.simulator : {};
  const simulatorRuns = typeof options.simulator === 'boolean' ? options.simulator : options.simulator ? simulatorRun !== false : !test;
  const seed = loadFixtures(fixtures);
  const accounts = accountPasswords(seed.users ?? [], options);
  const state = await createState(seed, new Map(accounts.map((a) => [a.email, a.password])));

  // The socket server takes over the request listener that exists when it is
  // attached and passes on what is not its own, so the app goes in first.
  let app = null;
  const server = createServer((req, res) => app(req, res));
  const realtime = attachRealtime(server, state);
  const ctx = {
    state,
    realtime,
    test,
    log,
    accounts,
    requireAuth: requireAuth(state),
    requestLog: createRequestLog(),
    refusals: createRefusals(),
    holds: createHolds(),
  };
  if (options.presenceTtlMs) state.presenceTtlMs = options.presenceTtlMs;
  // The update demo's release, when one is configured (`release`, see routes/releases.js).
  ctx.release = options.release ? prepareRelease(options.release) : null;
  ctx.chats = createChats(ctx);
  ctx.simulator = createSimulator({ ...ctx, ...simulatorOptions });
  ctx.browserSignIn = browserSignInRoutes(ctx);
  ctx.profile = profileRoutes(ctx);
  ctx.conversations = conversationRoutes(ctx);
  app = buildApp(ctx);

  const address = await listen(server, port, host);
  if (simulatorRuns) ctx.simulator.start();
  // Chats routed to one operator pass on when that operator does not answer.
  const escalation = setInterval(() => ctx.chats.escalate(), ESCALATION_CHECK_MS);
  escalation.unref();
  const shownHost = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  let closing = null;

  return {
    url: `http://${shownHost}:${address.port}`,
    port: address.port,
    host: address.address,
    test,
    state,
    accounts,
    demo: accounts.find((a) => a.demo) ?? null,
    realtime,
    chats: ctx.chats,
    simulator: ctx.simulator,
    requestLog: ctx.requestLog,
    refusals: ctx.refusals,
    release: ctx.release,
    close() {
      closing ??= (async () => {
        ctx.simulator.stop();
        clearInterval(escalation);
        const done = realtime.close();
        await new Promise((r) => setImmediate(r));
        server.closeAllConnections();
        await done;
      })();
      return closing;
    },
  };
}
