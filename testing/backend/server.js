#!/usr/bin/env node
// Loopback stand-in of the platform backend, for the tests.
//
//   node server.js [--port N] [--stdin-lifeline]
//
// N = 0 or absent: a free port. With --stdin-lifeline it exits when its standard
// input closes, so a test that dies cannot leave it behind.
// Prints one line "PORT <port>" on stdout once it accepts connections.
// It serves the backend exchanges the server relies on and checks every wallet
// signature with ethers (an implementation independent of ours). Tests drive it
// through the control endpoints under /__control/:
//
//   GET  /__control/requests   every request received so far (method, path, query,
//                              headers, body text, time), oldest first
//   GET  /__control/logins     completed logins: address, nonce, signature, recovered
//                              address, master key issued
//   POST /__control/faults     scripted failures; body: one fault or an array of them
//                              {method?, path, status?, body?, content_type?,
//                               delay_ms?, times?}
//                              A fault matches by exact path (and method when given).
//                              delay_ms waits before answering; status and/or body
//                              replace the normal answer (body is sent verbatim, so a
//                              malformed body is just a text); with neither, the
//                              normal answer follows the delay. times limits how
//                              often it applies (default: always).
//   POST /__control/reset      forgets requests, logins, faults and issued nonces
//   POST /__control/config     {master_key?: text, credits?: any}: the master key the next
//                              logins get (accepted from then on), and the body that
//                              GET /api/credits/balance answers to a holder of a key
'use strict';

const http = require('http');
const crypto = require('crypto');
const { verifyMessage } = require('ethers');
const tunnels = require('./tunnels');
const mining = require('./mining');
const boxAgent = require('./box_agent');
const boxes = require('./boxes');

function parsePort(argv) {
  const i = argv.indexOf('--port');
  if (i >= 0 && i + 1 < argv.length) return Number(argv[i + 1]) || 0;
  return 0;
}

const state = {
  requests: [],
  logins: [],
  faults: [],
  nonces: new Map(), // nonce -> expires_at (seconds); a nonce is good for one verify
  masterKey: null,
  issuedKeys: new Set(), // master keys handed out by verify
  credits: { balance: '0', special_credits: { free_persona_credits: '0', free_domains_credits: '0',
                                              free_web_search_credits: '0' } },
};

function reset() {
  tunnels.reset();
  mining.reset();
  boxAgent.reset();
  boxes.reset();
  state.requests = [];
  state.logins = [];
  state.faults = [];
  state.nonces.clear();
  state.masterKey = null;
  state.issuedKeys.clear();
}

// The master key of an "Authorization: Bearer" header, when the stand-in issued it.
function authorized(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') && state.issuedKeys.has(h.slice(7));
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sendText(res, status, text, contentType = 'text/plain') {
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

// ---- backend exchanges ---------------------------------------------------------
// Keyed by "METHOD path". Later exchanges are added here.
const routes = {
  'GET /api/health': (req, res) => sendJson(res, 200, { status: 'ok' }),

  'GET /api/auth/challenge': (req, res) => {
    const nonce = 'vantelle-login-' + crypto.randomBytes(16).toString('hex');
    const expiresAt = nowSeconds() + 300;
    state.nonces.set(nonce, expiresAt);
    sendJson(res, 200, { nonce, expires_at: expiresAt });
  },

  'POST /api/auth/verify': (req, res, entry) => {
    const body = parseJson(entry.body);
    if (!body || typeof body.address !== 'string' || typeof body.signature !== 'string' ||
        typeof body.nonce !== 'string') {
      return sendText(res, 400, 'malformed verify request');
    }
    const expires = state.nonces.get(body.nonce);
    if (expires === undefined || expires < nowSeconds()) {
      entry.verified = false;
      return sendText(res, 401, 'unknown or expired nonce');
    }
    let recovered = null;
    try {
      recovered = verifyMessage(body.nonce, body.signature);
    } catch (e) {
      entry.verified = false;
      return sendText(res, 401, 'bad signature: ' + e.shortMessage);
    }
    entry.recovered = recovered;
    if (recovered.toLowerCase() !== body.address.toLowerCase()) {
      entry.verified = false;
      return sendText(res, 401, 'signature does not match address');
    }
    state.nonces.delete(body.nonce);
    entry.verified = true;
    const masterKey = state.masterKey || 'mk_' + crypto.randomBytes(24).toString('hex');
    state.issuedKeys.add(masterKey);
    state.logins.push({
      address: body.address,
      nonce: body.nonce,
      signature: body.signature,
      recovered,
      master_key: masterKey,
    });
    sendJson(res, 200, { master_key: masterKey });
  },

  'GET /api/credits/balance': (req, res) => {
    if (!authorized(req)) return sendText(res, 401, 'invalid master key');
    sendJson(res, 200, state.credits);
  },
};

// ---- control endpoints -----------------------------------------------------------
const control = {
  'GET /__control/requests': (req, res) => sendJson(res, 200, state.requests),
  'GET /__control/logins': (req, res) => sendJson(res, 200, state.logins),
  'POST /__control/reset': (req, res) => {
    reset();
    sendJson(res, 200, { status: 'ok' });
  },
  'POST /__control/faults': (req, res, body) => {
    const v = parseJson(body);
    const list = Array.isArray(v) ? v : [v];
    for (const f of list) {
      if (!f || typeof f.path !== 'string') return sendText(res, 400, 'a fault needs a path');
      state.faults.push({ ...f, used: 0 });
    }
    sendJson(res, 200, { status: 'ok', faults: state.faults.length });
  },
  'POST /__control/config': (req, res, body) => {
    const v = parseJson(body) || {};
    if (typeof v.master_key === 'string') {
      state.masterKey = v.master_key;
      state.issuedKeys.add(v.master_key);
    }
    if (v.credits !== undefined) state.credits = v.credits;
    sendJson(res, 200, { status: 'ok' });
  },
};

require('./releases').install({ routes, control, sendJson, sendText, parseJson });

function findFault(method, path) {
  for (const f of state.faults) {
    if (f.path !== path) continue;
    if (f.method && f.method.toUpperCase() !== method) continue;
    if (f.after !== undefined && (f.seen = (f.seen || 0) + 1) <= f.after) continue;
    if (f.times !== undefined && f.used >= f.times) continue;
    f.used += 1;
    return f;
  }
  return null;
}

async function handle(req, res, bodyText) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const key = `${req.method} ${url.pathname}`;
  const helpers = { sendJson, sendText, parseJson, authorized };
  if (url.pathname.startsWith('/__control/tunnels')) return tunnels.route(req, res, { body: bodyText }, url, helpers);
  if (url.pathname.startsWith('/__control/mining')) return mining.route(req, res, { body: bodyText }, url, helpers);
  if (url.pathname === '/__control/boxes') return boxes.route(req, res, { body: bodyText }, url, helpers);
  if (url.pathname.startsWith('/__control/')) {
    const h = control[key];
    return h ? h(req, res, bodyText) : sendText(res, 404, 'no such control endpoint');
  }

  const entry = {
    method: req.method,
    path: url.pathname,
    query: url.search,
    headers: req.headers,
    body: bodyText,
    time_ms: Date.now(),
  };
  state.requests.push(entry);

  const fault = findFault(req.method, url.pathname);
  if (fault) {
    entry.fault = true;
    if (fault.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
    if (res.destroyed) return;
    if (fault.status !== undefined || fault.body !== undefined) {
      return sendText(res, fault.status ?? 200, fault.body ?? '', fault.content_type ?? 'application/json');
    }
  }

  const h = routes[key] || extensions.match(req.method, url.pathname);
  if (!h && tunnels.route(req, res, entry, url, helpers)) return;
  if (!h && boxes.route(req, res, entry, url, helpers)) return;
  if (!h) return sendText(res, 404, 'not found');
  return h(req, res, entry);
}

// Exchanges kept in modules of their own (pattern routes, WebSocket endpoints).
const extensions = require('./extensions.js');
extensions.load({ routes, control, state, sendJson, sendText, parseJson, authorized });
boxAgent.install({ control, sendJson, parseJson });

const server = http.createServer((req, res) => {
  if (extensions.streams(req, res)) return;
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    handle(req, res, Buffer.concat(chunks).toString('utf8')).catch((e) => {
      if (!res.headersSent) sendText(res, 500, String(e && e.stack ? e.stack : e));
    });
  });
});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (tunnels.upgrade(req, socket, head, url) || mining.upgrade(req, socket, head, url) ||
      boxAgent.upgrade(req, socket, head, url) || boxes.upgrade(req, socket, head, url))
    return;
  if (!extensions.upgrade(req, socket, head)) socket.destroy();
});
server.listen(parsePort(process.argv), '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});

if (process.argv.includes('--stdin-lifeline')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
