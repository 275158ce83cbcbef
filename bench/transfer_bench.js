#!/usr/bin/env node
// Time a send spends inside vantelle-server, apart from the node's own answers.
// Run by hand:  node bench/transfer_bench.js path/to/vantelle-server [sends]
//
// A local EVM node (ganache, automine) sits behind a small forwarding proxy that
// adds up how long each JSON-RPC answer took upstream. For every POST
// /api/wallet/send the bench prints the round trip, the node's share and the
// rest, which is the server's own time (HTTP, checks, signing, history, log).
'use strict';
const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const ganache = require(path.join(__dirname, '../testing/evm/node_modules/ganache'));

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const MAIN = '0x9858effd232b4033e47d90003d41ec34ecaeda94';
const TO = '0x1111111111111111111111111111111111111111';

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function request(port, method, p, body, token) {
  return new Promise((resolve, reject) => {
    const data = body ? JSON.stringify(body) : '';
    const headers = { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) };
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function main() {
  const binary = process.argv[2];
  const sends = Number(process.argv[3] || 30);
  const node = ganache.server({ logging: { quiet: true }, chain: { chainId: 8453 }, miner: { instamine: 'eager' } });
  const probe = http.createServer();
  const nodePort = await listen(probe);
  await new Promise((r) => probe.close(r));
  await node.listen(nodePort, '127.0.0.1');

  let upstreamNs = 0n;
  let calls = 0;
  const proxy = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const t0 = process.hrtime.bigint();
      const up = http.request({ host: '127.0.0.1', port: nodePort, method: 'POST', path: '/',
                                headers: { 'Content-Type': 'application/json' } }, (ur) => {
        let text = '';
        ur.on('data', (c) => (text += c));
        ur.on('end', () => {
          upstreamNs += process.hrtime.bigint() - t0;
          calls += 1;
          res.writeHead(ur.statusCode, { 'Content-Type': 'application/json' });
          res.end(text);
        });
      });
      up.end(body);
    });
  });
  const proxyPort = await listen(proxy);

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vantelle-bench-'));
  const rest = 20000 + Math.floor(Math.random() * 20000);
  const server = spawn(binary, [], { env: { ...process.env, HOME: home, VANTELLE_REST_PORT: String(rest),
                                            VANTELLE_WS_PORT: String(rest + 1),
                                            VANTELLE_BACKEND_URL: 'http://127.0.0.1:9' }, stdio: 'ignore' });
  try {
    for (let i = 0; i < 100; i++) {
      try { await request(rest, 'GET', '/api/ping'); break; } catch (e) { await new Promise((r) => setTimeout(r, 100)); }
    }
    const imported = JSON.parse((await request(rest, 'POST', '/api/wallet/import-seed', { mnemonic: PHRASE, passphrase: 'p' })).body);
    const token = imported.admin_token;
    await request(rest, 'POST', '/api/settings', { network: 'base' }, token);
    await request(rest, 'POST', '/api/settings', { custom_rpc_url: `http://127.0.0.1:${proxyPort}` }, token);
    await node.provider.request({ method: 'evm_setAccountBalance', params: [MAIN, '0x3635c9adc5dea00000'] });

    const own = [];
    for (let i = 0; i < sends; i++) {
      upstreamNs = 0n;
      calls = 0;
      const t0 = process.hrtime.bigint();
      const r = await request(rest, 'POST', '/api/wallet/send', { to_address: TO, token: 'ETH', amount: '0.001' }, token);
      const total = Number(process.hrtime.bigint() - t0) / 1e6;
      if (r.status !== 200) throw new Error(`send failed: ${r.status} ${r.body}`);
      const nodeMs = Number(upstreamNs) / 1e6;
      if (i > 0) own.push(total - nodeMs);  // the first send warms caches
      console.log(`send ${i}: ${total.toFixed(2)} ms total, ${nodeMs.toFixed(2)} ms in ${calls} node answers, ` +
                  `${(total - nodeMs).toFixed(2)} ms elsewhere`);
    }
    own.sort((a, b) => a - b);
    console.log(`server's own time per send: median ${own[Math.floor(own.length / 2)].toFixed(2)} ms, ` +
                `p90 ${own[Math.floor(own.length * 0.9)].toFixed(2)} ms over ${own.length} sends`);
  } finally {
    server.kill('SIGTERM');
    proxy.close();
    await node.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
