#!/usr/bin/env node
// A scripted HTTP(S) server for client tests. It listens on 127.0.0.1 with a
// free port and prints "PORT <n>" once it is ready.
//
//   node scripted_server.js [--tls CERT KEY] ROUTES_JSON
//
// ROUTES_JSON maps a path to a reply or to a list of replies given out in
// order (the last one repeats). A reply:
//   {"status": 200, "body": "text" | "json": value, "headers": {...},
//    "delay_ms": 0, "hang": "head" | "body", "echo": true}
// "hang": "head" never answers; "hang": "body" sends the head and part of a
// longer body, then stalls. "echo" answers 200 with the request as JSON.
// GET /__requests lists every request seen so far (method, path, headers, body).
'use strict';
const http = require('http');
const https = require('https');
const fs = require('fs');

const args = process.argv.slice(2);
let tls = null;
if (args[0] === '--tls') {
  tls = { cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) };
  args.splice(0, 3);
}
const routes = JSON.parse(args[0] || '{}');
const served = {};
const seen = [];

function pick(path) {
  const r = routes[path];
  if (r === undefined) return { status: 404, body: 'no route' };
  if (!Array.isArray(r)) return r;
  const i = served[path] || 0;
  served[path] = i + 1;
  return r[Math.min(i, r.length - 1)];
}

function answer(req, res, body) {
  if (req.url === '/__requests') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(seen));
    return;
  }
  const record = { method: req.method, path: req.url, headers: req.headers, body };
  seen.push(record);
  const reply = pick(req.url.split('?')[0]);
  setTimeout(() => {
    if (reply.hang === 'head') return; // never answer
    if (reply.echo) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(record));
      return;
    }
    const text = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.body || '');
    const headers = Object.assign({ 'Content-Type': reply.json !== undefined ? 'application/json' : 'text/plain' },
                                  reply.headers || {});
    if (reply.hang === 'body') {
      headers['Content-Length'] = String(Buffer.byteLength(text) + 1000);
      res.writeHead(reply.status || 200, headers);
      res.write(text); // and never the rest
      return;
    }
    res.writeHead(reply.status || 200, headers);
    res.end(text);
  }, reply.delay_ms || 0);
}

function handler(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => answer(req, res, Buffer.concat(chunks).toString('utf8')));
}

const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
server.on('tlsClientError', () => {}); // refused handshakes are what some tests want
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
