'use strict';
// The box agent WebSocket of the stand-in backend (/api/boxes/:id/agent): the
// platform's side of a local box. Tests send raw frames (tag, u64 LE stream id,
// payload) and read back every binary message the agent sent, byte for byte.
//
// Control: GET  /__control/box_agent         {attempts:[{path, box, authorization}],
//                                             sessions:[{path, box, authorization, connected,
//                                             received:[hex...]}]}
//          POST /__control/box_agent/send    {hex} or {hexes:[...]}: binary messages to the
//                                            newest connected session; {ping:true}: a
//                                            WebSocket ping; {text}: a text message
//          POST /__control/box_agent/drop    cut the newest session's socket
//          POST /__control/box_agent/refuse  {count}: answer the next count upgrades with 401
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
let attempts = [];
let sessions = [];
let refuse = 0;

function upgrade(req, socket, head, url) {
  const m = /^\/api\/boxes\/([^/]+)\/agent$/.exec(url.pathname);
  if (!m) return false;
  const info = { path: req.url, box: decodeURIComponent(m[1]), authorization: req.headers.authorization || '' };
  attempts.push(info);
  if (refuse > 0) {
    refuse -= 1;
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return true;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const s = { ...info, connected: true, received: [], ws };
    sessions.push(s);
    ws.on('message', (data, isBinary) => {
      if (isBinary) s.received.push(Buffer.from(data).toString('hex'));
    });
    ws.on('error', () => {});
    ws.on('close', () => { s.connected = false; });
  });
  return true;
}

function newest() {
  for (let i = sessions.length - 1; i >= 0; i -= 1) if (sessions[i].connected) return sessions[i];
  return null;
}

function install(ctx) {
  ctx.control['GET /__control/box_agent'] = (req, res) =>
    ctx.sendJson(res, 200, {
      attempts,
      sessions: sessions.map(({ ws, ...rest }) => rest),
    });
  ctx.control['POST /__control/box_agent/send'] = (req, res, body) => {
    const b = ctx.parseJson(body) || {};
    const s = newest();
    if (!s) return ctx.sendJson(res, 409, { error: 'no agent connected' });
    if (b.ping) s.ws.ping();
    if (typeof b.text === 'string') s.ws.send(b.text);
    for (const h of b.hexes || (typeof b.hex === 'string' ? [b.hex] : [])) s.ws.send(Buffer.from(h, 'hex'));
    return ctx.sendJson(res, 200, { status: 'ok' });
  };
  ctx.control['POST /__control/box_agent/drop'] = (req, res) => {
    const s = newest();
    if (s) s.ws.terminate();
    ctx.sendJson(res, 200, { status: 'ok' });
  };
  ctx.control['POST /__control/box_agent/refuse'] = (req, res, body) => {
    refuse = (ctx.parseJson(body) || {}).count || 0;
    ctx.sendJson(res, 200, { status: 'ok' });
  };
}

function reset() {
  for (const s of sessions) if (s.ws) s.ws.terminate();
  attempts = [];
  sessions = [];
  refuse = 0;
}

module.exports = { upgrade, install, reset };
