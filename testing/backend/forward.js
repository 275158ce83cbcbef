// Endpoints the local server's forwarder is tested against (any other /api/
// path, HTTP or WebSocket, reaches the backend through it).
//
//   ANY  /api/fwd/echo[/...]   answers JSON {method, url, headers, body}; query
//                              status=N sets the status, set_cookie=V (repeatable)
//                              adds Set-Cookie values, no_type=1 leaves out
//                              Content-Type and sends the body as octets
//   GET  /api/fwd/stream?bytes=N   N bytes of "x", streamed (answered before the
//                              request body is read; for the memory benchmark)
//   GET  /api/fwd/ws[...]      WebSocket: echoes text and binary; the text
//                              "fragment:T" comes back as T in three fragments,
//                              "ping:P" makes it send a ping with payload P,
//                              "close" makes it close
//   GET  /__control/ws         what the WebSocket endpoint saw: handshakes (url,
//                              headers), messages ({type, data, fragments?}), pings,
//                              pongs, closes
'use strict';

const { WebSocketServer } = require('ws');

let ctx = null;
let seen = null;
const fresh = () => ({ handshakes: [], messages: [], pings: [], pongs: [], closes: [] });
seen = fresh();
const wss = new WebSocketServer({ noServer: true, autoPong: true });

function reset() {
  seen = fresh();
}

function install(c) {
  ctx = c;
  c.control['GET /__control/ws'] = (req, res) => ctx.sendJson(res, 200, seen);
}

function echo(req, res, entry) {
  const url = new URL(req.url, 'http://x');
  const status = Number(url.searchParams.get('status') || 200);
  const text = JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body: entry.body });
  const headers = [];
  if (!url.searchParams.get('no_type')) headers.push(['Content-Type', 'application/json']);
  for (const v of url.searchParams.getAll('set_cookie')) headers.push(['Set-Cookie', v]);
  headers.push(['X-Echo', 'yes']);
  res.writeHead(status, headers.flat());
  res.end(req.method === 'HEAD' ? undefined : text);
}

function match(method, path) {
  if (path === '/api/fwd/echo' || path.startsWith('/api/fwd/echo/')) return echo;
  return null;
}

function stream(req, res) {
  if (!req.url.startsWith('/api/fwd/stream')) return false;
  const url = new URL(req.url, 'http://x');
  let left = Number(url.searchParams.get('bytes') || 0);
  const chunk = Buffer.alloc(64 * 1024, 'x');
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': left });
  const pump = () => {
    while (left > 0) {
      const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= piece.length;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    res.end();
  };
  req.resume();
  pump();
  return true;
}

function upgrade(req, socket, head) {
  if (!req.url.startsWith('/api/fwd/ws')) return false;
  wss.handleUpgrade(req, socket, head, (ws) => {
    seen.handshakes.push({ url: req.url, headers: req.headers });
    ws.on('message', (data, isBinary) => {
      const text = isBinary ? data.toString('base64') : data.toString('utf8');
      seen.messages.push({ type: isBinary ? 'binary' : 'text', data: text });
      if (!isBinary && text.startsWith('fragment:')) {
        const t = text.slice(9);
        const a = Math.floor(t.length / 3);
        const b = Math.floor((2 * t.length) / 3);
        ws.send(t.slice(0, a), { fin: false });
        ws.send(t.slice(a, b), { fin: false });
        ws.send(t.slice(b), { fin: true });
      } else if (!isBinary && text.startsWith('ping:')) {
        ws.ping(text.slice(5));
      } else if (!isBinary && text === 'close') {
        ws.close(1000, 'bye');
      } else {
        ws.send(data, { binary: isBinary });
      }
    });
    ws.on('ping', (d) => seen.pings.push(d.toString('utf8')));
    ws.on('pong', (d) => seen.pongs.push(d.toString('utf8')));
    ws.on('close', (code, reason) => seen.closes.push({ code, reason: reason.toString('utf8') }));
  });
  return true;
}

module.exports = { install, match, stream, upgrade, reset };
