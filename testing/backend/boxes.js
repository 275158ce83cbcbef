'use strict';
// The box exchanges of the stand-in backend: the box list, agent tokens, VM
// status reports, SSH details with the SSH WebSocket (relayed to a local TCP
// port), and a cloud image to download.
//
//   GET  /api/boxes                              {boxes: <configured list>}
//   GET  /api/web/boxes/:id/agent-token          {token: <configured>} or 404
//   POST /api/web/boxes/:id/vm/status            recorded, answers {}
//   GET  /api/web/boxes/:id/ssh                  the configured reply (404 when none)
//   WS   /api/boxes/:id/ssh/ws                   binary messages <-> TCP 127.0.0.1:<ssh_target>
//   GET  /releases/24.04/release/:file           the configured image bytes, or 404
//
// Control: POST /__control/boxes  {boxes?, tokens?: {id: token}, ssh?: {id: reply},
//                                  ssh_target?: port, ssh_text?: text sent first,
//                                  image_b64?: text}
//          GET  /__control/boxes  {reports: [{id, body}], ssh_sessions: [{url, headers}]}
const net = require('net');
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
let cfg;
let reports;
let sshSessions;

function reset() {
  cfg = { boxes: [], tokens: {}, ssh: {}, ssh_target: 0, ssh_text: null, image: null };
  reports = [];
  sshSessions = [];
}
reset();

// False when the request is not one of these.
function route(req, res, entry, url, h) {
  return handle(req, res, entry, url, h) !== false;
}

function handle(req, res, entry, url, h) {
  if (url.pathname === '/__control/boxes') {
    if (req.method === 'GET') return h.sendJson(res, 200, { reports, ssh_sessions: sshSessions.map(({ url, headers }) => ({ url, headers })) });
    const c = h.parseJson(entry.body) || {};
    for (const k of ['boxes', 'tokens', 'ssh', 'ssh_target', 'ssh_text']) if (c[k] !== undefined) cfg[k] = c[k];
    if (c.image_b64 !== undefined) cfg.image = Buffer.from(c.image_b64, 'base64');
    return h.sendJson(res, 200, { status: 'ok' });
  }
  if (req.method === 'GET' && url.pathname === '/api/boxes') return h.sendJson(res, 200, { boxes: cfg.boxes });
  let m = url.pathname.match(/^\/api\/web\/boxes\/([^/]+)\/agent-token$/);
  if (m && req.method === 'GET') {
    const id = decodeURIComponent(m[1]);
    if (cfg.tokens[id] === undefined) return h.sendJson(res, 404, { error: 'no token' });
    return h.sendJson(res, 200, { token: cfg.tokens[id] });
  }
  m = url.pathname.match(/^\/api\/web\/boxes\/([^/]+)\/vm\/status$/);
  if (m && req.method === 'POST') {
    reports.push({ id: decodeURIComponent(m[1]), body: entry.body });
    return h.sendJson(res, 200, {});
  }
  m = url.pathname.match(/^\/api\/web\/boxes\/([^/]+)\/ssh$/);
  if (m && req.method === 'GET') {
    const reply = cfg.ssh[decodeURIComponent(m[1])];
    if (reply === undefined) return h.sendJson(res, 404, { error: 'no such box' });
    return h.sendText(res, 200, typeof reply === 'string' ? reply : JSON.stringify(reply), 'application/json');
  }
  m = url.pathname.match(/^\/releases\/24\.04\/release\/([^/]+)$/);
  if (m && req.method === 'GET') {
    if (!cfg.image) return h.sendText(res, 404, 'no image');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': cfg.image.length });
    return res.end(cfg.image);
  }
  return false;
}

function onSsh(ws, req) {
  sshSessions.push({ url: req.url, headers: req.headers });
  const tcp = net.connect(cfg.ssh_target, '127.0.0.1');
  if (cfg.ssh_text) ws.send(cfg.ssh_text);
  tcp.on('data', (d) => ws.send(d, { binary: true }));
  tcp.on('end', () => ws.close());
  tcp.on('error', () => ws.close());
  ws.on('message', (data, isBinary) => { if (isBinary) tcp.write(data); });
  ws.on('close', () => tcp.end());
  ws.on('error', () => tcp.destroy());
}

function upgrade(req, socket, head, url) {
  if (!/^\/api\/boxes\/[^/]+\/ssh\/ws$/.test(url.pathname)) return false;
  wss.handleUpgrade(req, socket, head, (ws) => onSsh(ws, req));
  return true;
}

module.exports = { route, upgrade, reset };
