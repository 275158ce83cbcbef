// Credits and the services the local server forwards: API keys, chat models,
// metrics keys, news feeds (categories, articles, subscription), personas.
//
//   GET    /api/keys                  {keys: [...]} of the key holder
//   POST   /api/keys/generate         201 {id, key, key_prefix, label, created_at, last_used_at}
//   DELETE /api/keys/{id}             204 with an empty body, 404 for an unknown id
//   GET    /api/models                {data: [...]}, no credentials needed
//   GET    /api/metrics/keys          {keys: [...]}
//   GET    /api/feeds/news/categories {categories: [...]}
//   GET    /api/feeds/news/{id}       one article, 404 for an unknown id
//   POST   /api/feeds/news/subscribe, /unsubscribe   {status}; the status answered by
//                                     GET /api/feeds/news/status follows
//   GET    /api/personas              {personas: [...]}
//   GET    /api/credits/receiving-address[?chain=solana]   {address}
//   POST   /api/credits/purchase      checks the payment on the chain itself (the EVM node's
//                                     receipt and Transfer log, or the Solana stand-in's
//                                     record of the transaction) and the Solana link proof,
//                                     then credits the key holder: 200 {status, amount_credited,
//                                     new_balance}; 409 for a hash already credited; 404 while
//                                     the chain has no such transaction yet; 400 for a payment
//                                     that does not match
//
// Control endpoints:
//   POST /__control/services   {keys?, models?, metrics_keys?, categories?, articles?,
//                               personas?}: replaces those lists
//   GET  /__control/services   the current lists
//   POST /__control/purchases  {evm_rpc?, solana_rpc?, evm_address?, solana_address?}: where
//                               payments are checked and where they must go
//   GET  /__control/purchases  {credited: [{tx_hash, amount, payer, chain_id, ...}], ...config}
'use strict';

const crypto = require('crypto');

let ctx = null;
const initial = () => ({
  keys: [],
  models: [{ id: 'vantelle-chat', object: 'model', owned_by: 'vantelle' }],
  metrics_keys: [{ key_prefix: 'vk_abc', requests_24h: 3, cost_24h: '0.03' }],
  categories: [{ id: 'markets', name: 'Markets' }, { id: 'tech', name: 'Technology' }],
  articles: [{ id: 'a1', title: 'First article', category: 'tech', summary: 'Summary one', url: 'https://news.example/a1',
               published_at: 1700000000 }],
  personas: [{ id: 'p1', name: 'Helper', model: 'vantelle-chat', is_simple_chat: true, turn_count: 2,
               last_active_at: 1700000100, created_at: 1700000000 }],
});
let services = initial();
const purchaseConfig = () => ({
  evm_rpc: null,
  solana_rpc: null,
  evm_address: '0x7777777777777777777777777777777777777777',
  solana_address: 'GJRs4FwHtemZ5ZE9x3FNvJ8TMwitKTh21yxdRPqn7npE',
  credited: [],
});
let purchases = purchaseConfig();

function reset() {
  services = initial();
  purchases = purchaseConfig();
}

function keyed(handler) {
  return (req, res, entry) => {
    if (!ctx.authorized(req)) return ctx.sendText(res, 401, 'invalid master key');
    return handler(req, res, entry);
  };
}

// The news status lives with the account data of session.js; set it through its control endpoint.
function setNewsStatus(status) {
  const sink = { writeHead() {}, end() {} };
  ctx.control['POST /__control/account'](null, sink, JSON.stringify({ news_status: { status, hourly_cost: '0.05' } }));
}

function install(c) {
  ctx = c;
  const r = c.routes;
  r['GET /api/keys'] = keyed((req, res) => ctx.sendJson(res, 200, { keys: services.keys }));
  r['POST /api/keys/generate'] = keyed((req, res, entry) => {
    const body = ctx.parseJson(entry.body) || {};
    const key = 'vk_' + crypto.randomBytes(16).toString('hex');
    const record = { id: crypto.randomUUID(), key_prefix: key.slice(0, 8), label: body.label ?? null,
                     created_at: Math.floor(Date.now() / 1000), last_used_at: null };
    services.keys.push(record);
    ctx.sendJson(res, 201, { ...record, key });
  });
  r['GET /api/models'] = (req, res) => ctx.sendJson(res, 200, { object: 'list', data: services.models });
  r['GET /api/metrics/keys'] = keyed((req, res) => ctx.sendJson(res, 200, { keys: services.metrics_keys }));
  r['GET /api/feeds/news/categories'] = keyed((req, res) => ctx.sendJson(res, 200, { categories: services.categories }));
  r['POST /api/feeds/news/subscribe'] = keyed((req, res) => {
    setNewsStatus('Active');
    ctx.sendJson(res, 200, { status: 'Active' });
  });
  r['POST /api/feeds/news/unsubscribe'] = keyed((req, res) => {
    setNewsStatus('Inactive');
    ctx.sendJson(res, 200, { status: 'Inactive' });
  });
  r['GET /api/personas'] = keyed((req, res) => ctx.sendJson(res, 200, { personas: services.personas }));

  c.control['POST /__control/services'] = (req, res, body) => {
    const v = ctx.parseJson(body) || {};
    for (const k of Object.keys(services)) if (v[k] !== undefined) services[k] = v[k];
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  c.control['GET /__control/services'] = (req, res) => ctx.sendJson(res, 200, services);
}

// Pattern routes: one raw path segment after the prefix, decoded once.
function match(method, path) {
  let m = /^\/api\/keys\/([^/]+)$/.exec(path);
  if (m && method === 'DELETE') {
    const id = decodeURIComponent(m[1]);
    return keyed((req, res, entry) => {
      entry.id = id;
      const before = services.keys.length;
      services.keys = services.keys.filter((k) => k.id !== id);
      if (services.keys.length === before) return ctx.sendJson(res, 404, { error: 'key not found' });
      res.writeHead(204);
      res.end();
    });
  }
  m = /^\/api\/feeds\/news\/([^/]+)$/.exec(path);
  if (m && method === 'GET') {
    const id = decodeURIComponent(m[1]);
    return keyed((req, res, entry) => {
      entry.id = id;
      const a = services.articles.find((x) => x.id === id);
      if (!a) return ctx.sendJson(res, 404, { error: 'article not found' });
      ctx.sendJson(res, 200, a);
    });
  }
  return null;
}

// ---- purchases ------------------------------------------------------------------

const TRANSFER_TOPIC = '0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef';

async function post(url, body) {
  const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                               body: JSON.stringify(body) });
  return r.json();
}

async function rpc(url, method, params) {
  const v = await post(url, { jsonrpc: '2.0', id: 1, method, params });
  if (v.error) throw new Error(`${method}: ${JSON.stringify(v.error)}`);
  return v.result;
}

// Whole-token decimal text as base units; null when it is not plain decimal text.
function baseUnits(text, decimals) {
  const m = /^(\d+)(?:\.(\d*))?$/.exec(text);
  if (!m) return null;
  const frac = (m[2] || '');
  if (frac.length > decimals) return null;
  return BigInt(m[1]) * 10n ** BigInt(decimals) + BigInt((frac + '0'.repeat(decimals)).slice(0, decimals) || '0');
}

// The address the key in the request was issued to (by login or external sign-in).
function holderOf(req) {
  const key = (req.headers.authorization || '').slice(7);
  for (let i = ctx.state.logins.length - 1; i >= 0; --i)
    if (ctx.state.logins[i].master_key === key) return ctx.state.logins[i].address.toLowerCase();
  return null;
}

async function checkEvm(body, payer) {
  if (!purchases.evm_rpc) return [503, 'no EVM node configured'];
  const chainId = Number(BigInt(await rpc(purchases.evm_rpc, 'eth_chainId', [])));
  if (chainId !== body.chain_id) return [400, `chain id ${body.chain_id} is not this node's ${chainId}`];
  const receipt = await rpc(purchases.evm_rpc, 'eth_getTransactionReceipt', [body.tx_hash]);
  if (!receipt) return [404, 'transaction not found'];
  if (receipt.status !== '0x1') return [400, 'transaction failed on chain'];
  const log = receipt.logs.find((l) => l.topics[0] === TRANSFER_TOPIC &&
                                 '0x' + l.topics[2].slice(26) === purchases.evm_address.toLowerCase());
  if (!log) return [400, 'no transfer to the receiving address'];
  const from = '0x' + log.topics[1].slice(26);
  if (payer && from !== payer) return [400, `paid by ${from}, not by the account ${payer}`];
  const decimals = Number(BigInt(await rpc(purchases.evm_rpc, 'eth_call', [{ to: log.address, data: '0x313ce567' }, 'latest'])));
  const want = baseUnits(body.amount, decimals);
  if (want === null || BigInt(log.data) !== want) return [400, `paid ${BigInt(log.data)} base units, not ${body.amount}`];
  return null;
}

function base58Decode(text) {
  const alphabet = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
  let n = 0n;
  for (const c of text) {
    const d = alphabet.indexOf(c);
    if (d < 0) throw new Error('not base58');
    n = n * 58n + BigInt(d);
  }
  let hex = n.toString(16);
  if (hex.length % 2) hex = '0' + hex;
  const lead = text.match(/^1*/)[0].length;
  return Buffer.concat([Buffer.alloc(lead), n === 0n ? Buffer.alloc(0) : Buffer.from(hex, 'hex')]);
}

// The Solana address signed "vantelle-solana-link:" + the account's address in lower case.
function linkProofHolds(body, payer) {
  try {
    const pub = base58Decode(body.solana_address);
    const sig = base58Decode(body.solana_signature);
    const der = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), pub]);
    const key = crypto.createPublicKey({ key: der, format: 'der', type: 'spki' });
    return crypto.verify(null, Buffer.from('vantelle-solana-link:' + (payer || '')), key, sig);
  } catch {
    return false;
  }
}

async function checkSolana(body, payer) {
  if (!purchases.solana_rpc) return [503, 'no Solana node configured'];
  if (typeof body.solana_address !== 'string' || typeof body.solana_signature !== 'string')
    return [400, 'a Solana purchase needs the link proof'];
  if (!linkProofHolds(body, payer)) return [400, 'link proof does not hold'];
  const txs = await (await fetch(purchases.solana_rpc + '/control/transactions')).json();
  const tx = txs.find((t) => t.signature === body.tx_hash);
  if (!tx) return [404, 'transaction not found'];
  const state = await (await fetch(purchases.solana_rpc + '/control/state')).json();
  const paid = tx.effects.find((e) => e.kind === 'token_transfer' && e.owner === body.solana_address &&
                               state.tokenAccounts[e.destination] &&
                               state.tokenAccounts[e.destination].owner === purchases.solana_address);
  if (!paid) return [400, 'no transfer to the receiving address'];
  const want = baseUnits(body.amount, state.mints[paid.mint]);
  if (want === null || BigInt(paid.amount) !== want) return [400, `paid ${paid.amount} base units, not ${body.amount}`];
  return null;
}

async function purchase(req, res, entry) {
  const body = ctx.parseJson(entry.body);
  if (!body || typeof body.tx_hash !== 'string' || typeof body.amount !== 'string' || typeof body.token !== 'string' ||
      typeof body.chain_id !== 'number') return ctx.sendJson(res, 400, { error: 'malformed purchase' });
  if (purchases.credited.some((c) => c.tx_hash === body.tx_hash)) return ctx.sendJson(res, 409, { error: 'already processed' });
  const payer = holderOf(req);
  const refusal = body.chain_id === 0 ? await checkSolana(body, payer) : await checkEvm(body, payer);
  if (refusal) return ctx.sendJson(res, refusal[0], { error: refusal[1] });
  purchases.credited.push({ tx_hash: body.tx_hash, amount: body.amount, token: body.token, chain_id: body.chain_id,
                            chain: body.chain, payer, solana_address: body.solana_address });
  const credits = ctx.state.credits;
  const balance = (Number(credits.balance || '0') + Number(body.amount)).toFixed(2);
  credits.balance = balance;
  ctx.sendJson(res, 200, { status: 'ok', amount_credited: body.amount, new_balance: balance });
}

function installPurchases(c) {
  c.routes['GET /api/credits/receiving-address'] = keyed((req, res) => {
    const solana = new URL(req.url, 'http://x').searchParams.get('chain') === 'solana';
    ctx.sendJson(res, 200, { address: solana ? purchases.solana_address : purchases.evm_address });
  });
  c.routes['POST /api/credits/purchase'] = keyed(purchase);
  c.control['POST /__control/purchases'] = (req, res, body) => {
    const v = ctx.parseJson(body) || {};
    for (const k of ['evm_rpc', 'solana_rpc', 'evm_address', 'solana_address']) if (v[k] !== undefined) purchases[k] = v[k];
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  c.control['GET /__control/purchases'] = (req, res) => ctx.sendJson(res, 200, purchases);
}

module.exports = { install: (c) => { install(c); installPurchases(c); }, match, reset };
