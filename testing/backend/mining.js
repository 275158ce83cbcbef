'use strict';
// The mining channels of the stand-in backend: the device channel
// (/api/mining/device/ws) that names the nodes, and one node channel per node
// (/api/mining/nodes/:id/ws) carrying job streams in the mining frames (tag,
// u64 LE id, payload).
//
// Control: POST /__control/mining/nodes   {nodes:[...]}: the list sent to every device
//                                         session now and at each new one
//          POST /__control/mining/job     {node, stream, record, pieces?}: Open, the record
//                                         (text, in `pieces` Data frames), End
//          POST /__control/mining/cancel  {node, request_id}
//          POST /__control/mining/send    {node?, hex}: raw binary message (node or device)
//          POST /__control/mining/drop    {node?}: cut that node's (or the device's) socket
//          GET  /__control/mining         {devices:[{url, headers, pings}], nodes:{id: {url,
//                                         headers, sessions, connected, frames:[{tag,id,len}],
//                                         inflight:[[...]], streams:{id:{data_b64, sizes,
//                                         end, reset}}}}}
const { WebSocketServer } = require('ws');

const TAG = { OPEN: 1, DATA: 2, END: 3, RESET: 4, PING: 5, PONG: 6, CANCEL: 7, INFLIGHT: 8 };
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });

let nodesList = [];
let devices = [];
let nodes = {};

function frame(tag, id, payload) {
  const head = Buffer.alloc(9);
  head[0] = tag;
  head.writeBigUInt64LE(BigInt(id), 1);
  return payload ? Buffer.concat([head, Buffer.from(payload)]) : head;
}

function nodeEntry(id) {
  if (!nodes[id]) nodes[id] = { url: '', headers: {}, sessions: 0, connected: false, frames: [], inflight: [],
                                streams: {}, ws: null };
  return nodes[id];
}

function onDevice(ws, req) {
  const d = { url: req.url, headers: req.headers, pings: 0, ws };
  devices.push(d);
  ws.send(JSON.stringify({ type: 'nodes', nodes: nodesList }));
  ws.on('message', (data, isBinary) => {
    if (isBinary && data.length >= 1 && data[0] === TAG.PING) {
      d.pings += 1;
      ws.send(frame(TAG.PONG, 0));
    }
  });
  ws.on('error', () => {});
  ws.on('close', () => { d.ws = null; });
}

function onNode(ws, req, id) {
  const n = nodeEntry(id);
  n.url = req.url;
  n.headers = req.headers;
  n.sessions += 1;
  n.connected = true;
  n.ws = ws;
  ws.on('message', (data, isBinary) => {
    if (!isBinary || data.length < 1) return;
    const tag = data[0];
    const sid = data.length >= 9 ? data.readBigUInt64LE(1).toString() : '0';
    if (n.frames.length < 5000) n.frames.push({ tag, id: sid, len: data.length });
    if (tag === TAG.PING) ws.send(frame(TAG.PONG, 0));
    if (tag === TAG.INFLIGHT) n.inflight.push(JSON.parse(data.subarray(9).toString('utf8')));
    const s = (n.streams[sid] = n.streams[sid] || { chunks: [], sizes: [], end: false, reset: false });
    if (tag === TAG.DATA) {
      s.chunks.push(Buffer.from(data.subarray(9)));
      s.sizes.push(data.length - 9);
    } else if (tag === TAG.END) s.end = true;
    else if (tag === TAG.RESET) s.reset = true;
    if (tag !== TAG.DATA && tag !== TAG.END && tag !== TAG.RESET) delete n.streams[sid];
  });
  ws.on('error', () => {});
  ws.on('close', () => {
    if (n.ws === ws) {
      n.ws = null;
      n.connected = false;
    }
  });
}

function upgrade(req, socket, head, url) {
  const p = url.pathname;
  const m = /^\/api\/mining\/nodes\/([^/]+)\/ws$/.exec(p);
  if (p === '/api/mining/device/ws') wss.handleUpgrade(req, socket, head, (ws) => onDevice(ws, req));
  else if (m) wss.handleUpgrade(req, socket, head, (ws) => onNode(ws, req, decodeURIComponent(m[1])));
  else return false;
  return true;
}

function reset() {
  for (const d of devices) if (d.ws) d.ws.terminate();
  for (const n of Object.values(nodes)) if (n.ws) n.ws.terminate();
  nodesList = [];
  devices = [];
  nodes = {};
}

function route(req, res, entry, url, h) {
  const p = url.pathname;
  if (req.method === 'GET' && p === '/__control/mining') {
    const out = { devices: devices.map(({ url: u, headers, pings }) => ({ url: u, headers, pings })), nodes: {} };
    for (const [id, n] of Object.entries(nodes)) {
      const streams = {};
      for (const [sid, s] of Object.entries(n.streams))
        streams[sid] = { data_b64: Buffer.concat(s.chunks).toString('base64'), sizes: s.sizes, end: s.end, reset: s.reset };
      out.nodes[id] = { url: n.url, headers: n.headers, sessions: n.sessions, connected: n.connected,
                        frames: n.frames, inflight: n.inflight, streams };
    }
    h.sendJson(res, 200, out);
    return true;
  }
  const body = h.parseJson(entry.body) || {};
  const what = p.slice('/__control/mining/'.length);
  const n = body.node !== undefined ? nodes[body.node] : null;
  const target = n ? n.ws : body.node === undefined && devices.length ? devices[devices.length - 1].ws : null;
  if (what === 'nodes') {
    nodesList = body.nodes || [];
    for (const d of devices) if (d.ws) d.ws.send(JSON.stringify({ type: 'nodes', nodes: nodesList }));
  } else if (what === 'job' && target) {
    const record = typeof body.record === 'string' ? body.record : JSON.stringify(body.record);
    const bytes = Buffer.from(record, 'utf8');
    const pieces = Math.max(1, body.pieces || 1);
    const step = Math.ceil(bytes.length / pieces) || 1;
    target.send(frame(TAG.OPEN, body.stream));
    for (let i = 0; i < bytes.length; i += step) target.send(frame(TAG.DATA, body.stream, bytes.subarray(i, i + step)));
    if (body.end !== false) target.send(frame(TAG.END, body.stream));
  } else if (what === 'cancel' && target) {
    target.send(Buffer.concat([frame(TAG.CANCEL, 0), Buffer.from(body.request_id, 'utf8')]));
  } else if (what === 'send' && target) {
    target.send(Buffer.from(body.hex, 'hex'));
  } else if (what === 'drop' && target) {
    target.terminate();
  } else {
    h.sendJson(res, 404, { error: 'no such mining control or no socket' });
    return true;
  }
  h.sendJson(res, 200, { status: 'ok' });
  return true;
}

module.exports = { upgrade, route, reset };
