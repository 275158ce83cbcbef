#!/usr/bin/env node
// Loopback stand-in of a local model endpoint.
//
//   node server.js [--port N] [--stdin-lifeline]
//
// Prints "PORT <port>" once listening.
//   GET  /api/models                 {data:[{id}...]} from the configured models
//   POST /v1/chat/completions (and any other POST path)
//                                    answers with the configured status and the
//                                    configured chunks, one write per chunk, chunked
//                                    transfer encoding; `stall` keeps the answer open
//                                    after the chunks
//   GET  /__control/requests         every request: method, path, headers, body_b64
//   POST /__control/config           {models?, status?, chunks?: [text], chunk_b64?: [base64],
//                                     chunk_delay_ms?, stall?, head_delay_ms?}
'use strict';
const http = require('http');

const state = { requests: [], config: {} };
const defaults = { models: ['m1'], status: 200, chunks: ['data: hello\n\n'], chunk_delay_ms: 0, stall: false,
                   head_delay_ms: 0 };
const cfg = () => ({ ...defaults, ...state.config });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

async function handle(req, res, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/__control/requests') return sendJson(res, 200, state.requests);
  if (url.pathname === '/__control/config') {
    state.config = JSON.parse(body.toString('utf8') || '{}');
    return sendJson(res, 200, { status: 'ok' });
  }
  state.requests.push({ method: req.method, path: req.url, headers: req.headers, body_b64: body.toString('base64') });
  const c = cfg();
  if (req.method === 'GET' && url.pathname === '/api/models') {
    return sendJson(res, c.status, { data: c.models.map((id) => ({ id })) });
  }
  if (c.head_delay_ms) await sleep(c.head_delay_ms);
  res.writeHead(c.status, { 'Content-Type': 'text/event-stream' });
  const chunks = c.chunk_b64 ? c.chunk_b64.map((b) => Buffer.from(b, 'base64')) : c.chunks.map((t) => Buffer.from(t));
  for (const chunk of chunks) {
    if (res.destroyed) return;
    res.write(chunk);
    if (c.chunk_delay_ms) await sleep(c.chunk_delay_ms);
  }
  if (!c.stall) res.end();
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks)).catch((e) => {
    if (!res.headersSent) sendJson(res, 500, { error: String(e) });
  }));
});
const i = process.argv.indexOf('--port');
server.listen(i >= 0 ? Number(process.argv[i + 1]) || 0 : 0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
if (process.argv.includes('--stdin-lifeline')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
