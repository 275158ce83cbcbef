#!/usr/bin/env node
// A release host stand-in: serves the files of one directory over HTTPS (or
// plain HTTP without --tls) for update download tests.
//
//   node artifacts.js --dir DIR [--tls CERT KEY] [--stdin-lifeline]
//
// Prints "PORT <n>" once it listens on 127.0.0.1. GET /<anything>/<name> sends
// DIR/<name> (the last path segment only, so nothing outside DIR is reachable);
// a missing file gets 404. Earlier path segments may carry options (so the
// file name stays plain): "chunked" leaves out Content-Length, "pause-N" sends
// the first half, waits N ms, then the rest.
// GET /__requests lists the requests seen (method, path).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const args = process.argv.slice(2);
let dir = '.';
let tls = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--dir') dir = args[++i];
  else if (args[i] === '--tls') tls = { cert: fs.readFileSync(args[++i]), key: fs.readFileSync(args[++i]) };
}
const seen = [];

function handler(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/__requests') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(seen));
  }
  seen.push({ method: req.method, path: req.url });
  const name = path.basename(decodeURIComponent(url.pathname));
  let data;
  try {
    data = fs.readFileSync(path.join(dir, name));
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('no such artifact');
  }
  const segments = url.pathname.split('/');
  const headers = { 'Content-Type': 'application/gzip' };
  if (!segments.includes('chunked')) headers['Content-Length'] = String(data.length);
  res.writeHead(200, headers);
  const pauseSeg = segments.find((s) => s.startsWith('pause-'));
  const pause = pauseSeg ? Number(pauseSeg.slice(6)) : 0;
  if (!pause) return res.end(data);
  const half = Math.floor(data.length / 2);
  res.write(data.subarray(0, half));
  setTimeout(() => res.end(data.subarray(half)), pause);
}

const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${server.address().port}\n`));
if (args.includes('--stdin-lifeline')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
