// The account exchanges of the stand-in: the connector's data (points, credit
// history, news, domains, metrics), web sessions (webauth challenge, signed
// submission, token with the vtl_web cookie, the dashboard check) and the
// external-wallet sign-in. Signatures are checked with ethers.
//
// Control endpoints:
//   POST /__control/account    {points?, history?, news_status?, news_items?, domains?,
//                               metrics_summary?, metrics_history?}: the bodies answered
//                               (each sent verbatim as JSON)
//   POST /__control/webauth/sign-in  {nonce, address}: the user signed the login link
//                               in the browser with an external wallet
//   GET  /__control/webauth    nonces issued: consumer, address, authenticated
//   POST /__control/revoke     every master key and web session is refused from now on
'use strict';

const crypto = require('crypto');
const { verifyMessage } = require('ethers');
const tunnels = require('./tunnels');

let ctx = null;
const initial = () => ({
  points: { points: 0 },
  history: { transactions: [] },
  news_status: { status: 'Inactive', hourly_cost: '0' },
  news_items: { items: [] },
  domains: null, // none set: the domains reserved through tunnels.js
  metrics_summary: null,
  metrics_history: null,
});
let account = initial();
// nonce -> {consumer, address?, authenticated, token?}
const webauth = new Map();
const webSessions = new Set();

function reset() {
  account = initial();
  webauth.clear();
  webSessions.clear();
}

function keyed(handler) {
  return (req, res, entry) => {
    if (!ctx.authorized(req)) return ctx.sendText(res, 401, 'invalid master key');
    return handler(req, res, entry);
  };
}

function summary() {
  return account.metrics_summary || {
    credits_balance: '10', burn_rate_per_hour: '0.1', runway_hours: 100, total_tokens_24h: 5,
    total_requests_24h: 2, total_cost_24h: '0.2',
    active_services: { domains: 0, feeds: 0, tunnels: 0, boxes: 0 }, cost_by_service: [],
  };
}

function historyBody(req) {
  const url = new URL(req.url, 'http://x');
  const period = Number(url.searchParams.get('period'));
  if (account.metrics_history) return account.metrics_history;
  return {
    period_hours: period,
    buckets: [{ timestamp: period, chat_tokens: 1, chat_cost: '0', stt_cost: '0', feed_cost: '0',
                domain_cost: '0', requests: Number(url.searchParams.get('bucket_minutes')) }],
  };
}

function cookieToken(req) {
  const c = req.headers.cookie || '';
  for (const part of c.split(';')) {
    const p = part.trim();
    if (p.startsWith('vtl_web=')) return p.slice(8);
  }
  return null;
}

function install(c) {
  ctx = c;
  const r = c.routes;
  r['GET /api/points/balance'] = keyed((req, res) => ctx.sendJson(res, 200, account.points));
  r['GET /api/credits/history'] = keyed((req, res) => ctx.sendJson(res, 200, account.history));
  r['GET /api/feeds/news/status'] = keyed((req, res) => ctx.sendJson(res, 200, account.news_status));
  r['GET /api/feeds/news'] = keyed((req, res) => ctx.sendJson(res, 200, account.news_items));
  r['GET /api/domains'] = keyed((req, res) => ctx.sendJson(res, 200, account.domains || tunnels.listing()));
  r['GET /api/metrics/summary'] = keyed((req, res) => ctx.sendJson(res, 200, summary()));
  r['GET /api/metrics/history'] = keyed((req, res) => ctx.sendJson(res, 200, historyBody(req)));

  r['POST /api/auth/webauth/challenge'] = (req, res, entry) => {
    const body = ctx.parseJson(entry.body) || {};
    const nonce = crypto.randomUUID();
    webauth.set(nonce, { consumer: body.consumer, device_os: body.device_os, authenticated: false });
    ctx.sendJson(res, 200, { nonce, url: `https://vantelle.example/login/${nonce}`, expires_in: 300 });
  };
  r['POST /api/auth/webauth'] = (req, res, entry) => {
    const body = ctx.parseJson(entry.body);
    if (!body || typeof body.nonce !== 'string' || typeof body.address !== 'string' ||
        typeof body.signature !== 'string') return ctx.sendText(res, 400, 'malformed webauth submission');
    const flow = webauth.get(body.nonce);
    if (!flow) return ctx.sendText(res, 404, 'unknown nonce');
    let recovered;
    try {
      recovered = verifyMessage(body.nonce, body.signature);
    } catch (e) {
      return ctx.sendText(res, 400, 'bad signature');
    }
    entry.recovered = recovered;
    if (recovered.toLowerCase() !== body.address.toLowerCase()) return ctx.sendText(res, 400, 'signature mismatch');
    flow.address = body.address;
    flow.authenticated = true;
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  r['GET /api/web/dashboard'] = (req, res) => {
    const t = cookieToken(req);
    if (t && webSessions.has(t)) return ctx.sendJson(res, 200, { dashboard: true });
    ctx.sendText(res, 401, 'not signed in');
  };

  c.control['POST /__control/account'] = (req, res, body) => {
    const v = ctx.parseJson(body) || {};
    for (const k of Object.keys(account)) if (v[k] !== undefined) account[k] = v[k];
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  c.control['POST /__control/webauth/sign-in'] = (req, res, body) => {
    const v = ctx.parseJson(body) || {};
    const flow = webauth.get(v.nonce);
    if (!flow) return ctx.sendText(res, 404, 'unknown nonce');
    flow.address = v.address;
    flow.authenticated = true;
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  c.control['GET /__control/webauth'] = (req, res) => ctx.sendJson(res, 200, Object.fromEntries(webauth));
  c.control['POST /__control/revoke'] = (req, res) => {
    ctx.state.issuedKeys.clear();
    ctx.state.masterKey = null;
    webSessions.clear();
    ctx.sendJson(res, 200, { status: 'ok' });
  };
}

const flowPath = /^\/api\/auth\/webauth\/([^/]+)\/(status|token)$/;

function match(method, path) {
  const m = flowPath.exec(path);
  if (!m || method !== 'GET') return null;
  const nonce = decodeURIComponent(m[1]);
  if (m[2] === 'status') {
    return (req, res) => {
      const flow = webauth.get(nonce);
      if (!flow) return ctx.sendJson(res, 404, { error: 'unknown nonce' });
      ctx.sendJson(res, 200, { authenticated: flow.authenticated, address: flow.address || null });
    };
  }
  return (req, res) => {
    const flow = webauth.get(nonce);
    if (!flow || !flow.authenticated) return ctx.sendJson(res, 401, { error: 'not authenticated' });
    if (!flow.token) {
      flow.token = flow.consumer === 'tui' ? 'ext_' + crypto.randomBytes(20).toString('hex')
                                           : 'web_' + crypto.randomBytes(20).toString('hex');
      if (flow.consumer === 'tui') ctx.state.issuedKeys.add(flow.token);
      else webSessions.add(flow.token);
    }
    const headers = { 'Content-Type': 'application/json' };
    if (flow.consumer !== 'tui') {
      headers['Set-Cookie'] = ['other=1; Path=/', `vtl_web=${flow.token}; Path=/; Secure; HttpOnly; SameSite=None`];
    }
    const text = JSON.stringify({ token: flow.token, address: flow.address });
    res.writeHead(200, headers);
    res.end(text);
  };
}

module.exports = { install, match, reset };
