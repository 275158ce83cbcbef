'use strict';
// Domain records, tunnel tokens and the tunnel server of the stand-in backend.
//
// REST (master key required): POST /api/domains/reserve {subdomain},
// POST /api/domains/release {domain_id}, GET /api/domains, GET /api/domains/:id,
// POST /api/domains/:id/assign {port}, POST /api/domains/:id/unassign,
// POST /api/domains/:id/tunnel-token -> {tunnel_token, subdomain, local_port}.
//
// WebSocket /tunnel/ws: hello {tunnel_token} -> {status:"ok", subdomain} or an
// error status; then the stream frames (tag, u64 LE id, payload). Each tunnelled
// subdomain gets a public TCP port on 127.0.0.1 (kept across reconnects); every
// visitor connection there becomes one stream.
//
// listing(): the domains in the account list's form (full_domain, local_port,
// tunnel_active...), which GET /api/domains answers unless a test set its own list.
//
// Control: GET  /__control/tunnels             [{subdomain, port, connected, hellos, frames}]
//          POST /__control/tunnels/drop         {subdomain}: cut its WebSocket
//          POST /__control/tunnels/refuse       {on}: refuse (or accept again) new tunnel sockets
//          POST /__control/tunnels/send         {subdomain, hex}: one raw binary message
const net = require('net');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');

const TAG = { OPEN: 1, DATA: 2, END: 3, RESET: 4, KEEPALIVE: 5 };
const CHUNK = 64 * 1024;

const domains = new Map(); // id -> {id, subdomain, port|null}
const created = new Map(); // id -> seconds
const tokens = new Map(); // token -> domain id
const tunnels = new Map(); // subdomain -> {listener, port, ws, streams, nextId, hellos, frames}
let refuse = false;
let nextDomain = 1;

function frame(tag, id, payload) {
  const head = Buffer.alloc(9);
  head[0] = tag;
  head.writeBigUInt64LE(BigInt(id), 1);
  return payload ? Buffer.concat([head, payload]) : head;
}

function publicTunnel(subdomain) {
  let t = tunnels.get(subdomain);
  if (t) return Promise.resolve(t);
  t = { listener: null, port: 0, ws: null, streams: new Map(), nextId: 1, hellos: 0, frames: [] };
  tunnels.set(subdomain, t);
  t.listener = net.createServer({ allowHalfOpen: true }, (sock) => visitor(t, sock));
  return new Promise((resolve) => {
    t.listener.listen(0, '127.0.0.1', () => {
      t.port = t.listener.address().port;
      resolve(t);
    });
  });
}

function visitor(t, sock) {
  if (!t.ws || t.ws.readyState !== 1) return sock.destroy();
  const id = t.nextId++;
  t.streams.set(id, sock);
  const ws = t.ws;
  ws.send(frame(TAG.OPEN, id));
  sock.on('data', (buf) => {
    for (let i = 0; i < buf.length; i += CHUNK) ws.send(frame(TAG.DATA, id, buf.subarray(i, i + CHUNK)));
    // Back-pressure from the tunnel socket to the visitor.
    if (ws.bufferedAmount > 8 * 1024 * 1024) {
      sock.pause();
      const resume = () => (ws.bufferedAmount < 1024 * 1024 ? sock.resume() : setTimeout(resume, 1));
      setTimeout(resume, 1);
    }
  });
  sock.on('end', () => {
    if (ws.readyState === 1) ws.send(frame(TAG.END, id));
  });
  sock.on('error', () => {});
  sock.on('close', () => t.streams.delete(id));
}

function onTunnelSocket(ws) {
  let t = null;
  ws.on('message', (data, isBinary) => {
    if (!t) {
      if (isBinary) return;
      let hello;
      try {
        hello = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      const domainId = tokens.get(hello.tunnel_token);
      const d = domainId && domains.get(domainId);
      if (!d) {
        ws.send(JSON.stringify({ status: 'error', error: 'invalid tunnel token' }));
        return ws.close();
      }
      publicTunnel(d.subdomain).then((tun) => {
        t = tun;
        t.hellos += 1;
        if (t.ws && t.ws !== ws) t.ws.terminate();
        t.ws = ws;
        ws.send(JSON.stringify({ status: 'ok', subdomain: d.subdomain }));
      });
      return;
    }
    if (!isBinary || data.length < 1) return;
    const tag = data[0];
    const id = data.length >= 9 ? Number(data.readBigUInt64LE(1)) : 0;
    if (tag !== TAG.DATA && t.frames.length < 1000) t.frames.push({ tag, id, len: data.length });
    const sock = t.streams.get(id);
    if (tag === TAG.DATA && sock) {
      if (!sock.write(data.subarray(9))) {
        ws._socket.pause();
        sock.once('drain', () => ws._socket && ws._socket.resume());
      }
    } else if (tag === TAG.END && sock) sock.end();
    else if (tag === TAG.RESET && sock) sock.destroy();
  });
  ws.on('close', () => {
    if (t && t.ws === ws) {
      t.ws = null;
      for (const s of t.streams.values()) s.destroy();
      t.streams.clear();
    }
  });
  ws.on('error', () => {});
}

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });

// Takes the WebSocket upgrade when it is the tunnel server's; true then.
function upgrade(req, socket, head, url) {
  if (url.pathname !== '/tunnel/ws') return false;
  if (refuse) socket.destroy();
  else wss.handleUpgrade(req, socket, head, (ws) => onTunnelSocket(ws));
  return true;
}

function reset() {
  domains.clear();
  created.clear();
  tokens.clear();
  for (const t of tunnels.values()) {
    if (t.ws) t.ws.terminate();
    t.listener.close();
  }
  tunnels.clear();
  refuse = false;
}

// Handles the request when it is one of ours; true then.
function route(req, res, entry, url, h) {
  const p = url.pathname;
  const m = req.method;
  if (m === 'GET' && p === '/__control/tunnels') {
    const list = [...tunnels.entries()].map(([subdomain, t]) => ({
      subdomain, port: t.port, connected: !!t.ws, hellos: t.hellos, frames: t.frames,
    }));
    h.sendJson(res, 200, list);
    return true;
  }
  if (m === 'POST' && p.startsWith('/__control/tunnels/')) {
    const body = h.parseJson(entry.body) || {};
    const what = p.slice('/__control/tunnels/'.length);
    const t = tunnels.get(body.subdomain);
    if (what === 'refuse') refuse = !!body.on;
    else if (what === 'drop' && t && t.ws) t.ws.terminate();
    else if (what === 'send' && t && t.ws) t.ws.send(Buffer.from(body.hex, 'hex'));
    h.sendJson(res, 200, { status: 'ok' });
    return true;
  }
  if (!p.startsWith('/api/domains')) return false;
  if (!h.authorized(req)) {
    h.sendJson(res, 401, { error: 'invalid master key' });
    return true;
  }
  const body = h.parseJson(entry.body);
  if (m === 'POST' && p === '/api/domains/reserve') {
    if (!body || typeof body.subdomain !== 'string') return h.sendJson(res, 400, { error: 'bad request' }), true;
    const id = 'dom-' + nextDomain++;
    domains.set(id, { id, subdomain: body.subdomain, port: null });
    created.set(id, Math.floor(Date.now() / 1000));
    h.sendJson(res, 200, domains.get(id));
    return true;
  }
  if (m === 'POST' && p === '/api/domains/release') {
    const ok = body && domains.delete(body.domain_id);
    h.sendJson(res, ok ? 200 : 404, ok ? { status: 'released' } : { error: 'domain not found' });
    return true;
  }
  if (m === 'GET' && p === '/api/domains') {
    h.sendJson(res, 200, { domains: [...domains.values()] });
    return true;
  }
  const match = /^\/api\/domains\/([^/]+)(?:\/([a-z-]+))?$/.exec(p);
  if (!match) return false;
  const d = domains.get(match[1]);
  if (!d) return h.sendJson(res, 404, { error: 'domain not found' }), true;
  const action = match[2];
  if (m === 'GET' && !action) h.sendJson(res, 200, d);
  else if (m === 'POST' && action === 'assign') {
    d.port = body && body.port;
    h.sendJson(res, 200, d);
  } else if (m === 'POST' && action === 'unassign') {
    d.port = null;
    h.sendJson(res, 200, d);
  } else if (m === 'POST' && action === 'tunnel-token') {
    const token = 'tt_' + crypto.randomBytes(12).toString('hex');
    tokens.set(token, d.id);
    const reply = { tunnel_token: token, subdomain: d.subdomain };
    if (d.port !== null) reply.local_port = d.port;
    h.sendJson(res, 200, reply);
  } else return false;
  return true;
}

function listing() {
  const list = [...domains.values()].map((d) => {
    const t = tunnels.get(d.subdomain);
    return { id: d.id, subdomain: d.subdomain, full_domain: `${d.subdomain}.vantelle.ai`,
             created_at: created.get(d.id) || 0, local_port: d.port, tunnel_active: !!(t && t.ws),
             kind: 'subdomain', verified: true };
  });
  return { domains: list, hourly_cost: '0' };
}

module.exports = { upgrade, route, reset, listing };
