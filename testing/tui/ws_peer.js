#!/usr/bin/env node
// A scripted WebSocket peer for the client's two links. Prints "PORT <n>".
//
//   node ws_peer.js UI_MESSAGES_JSON
//
// /ws/ui: every connection gets the texts of UI_MESSAGES_JSON in order (an
// entry {"binary": text} goes out as a binary frame), then stays open.
// /ws/input?token=T: accepted when T is in the accepted list (all tokens at
// start); every text received is recorded.
// Control: GET /__state gives {ui_connections, input_tokens, messages};
// POST /__close_ui and /__close_input close the open connections from this
// side; POST /__tokens with a JSON list sets the accepted tokens.
'use strict';
const http = require('http');
// The ws package of the backend stand-in, pinned by its lock file.
const { WebSocketServer } = require('../backend/node_modules/ws');

const uiMessages = JSON.parse(process.argv[2] || '[]');
let accepted = null;
const state = { ui_connections: 0, input_tokens: [], messages: [] };
const ui = new Set();
const input = new Set();

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    if (req.url === '/__state') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(state));
      return;
    }
    if (req.url === '/__close_ui') ui.forEach((s) => s.close());
    else if (req.url === '/__close_input') input.forEach((s) => s.close());
    else if (req.url === '/__tokens') accepted = JSON.parse(body);
    res.writeHead(200);
    res.end('{}');
  });
});

const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/ws/input') {
    const token = url.searchParams.get('token');
    if (accepted !== null && !accepted.includes(token)) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      state.input_tokens.push(token);
      input.add(ws);
      ws.on('message', (data, isBinary) => state.messages.push({ token, text: data.toString('utf8'), isBinary }));
      ws.on('close', () => input.delete(ws));
    });
  } else if (url.pathname === '/ws/ui') {
    wss.handleUpgrade(req, socket, head, (ws) => {
      state.ui_connections += 1;
      ui.add(ws);
      ws.on('close', () => ui.delete(ws));
      for (const m of uiMessages) {
        if (typeof m === 'object' && m.binary !== undefined) ws.send(Buffer.from(m.binary), { binary: true });
        else ws.send(m);
      }
    });
  } else {
    socket.destroy();
  }
});

server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${server.address().port}\n`));
process.on('SIGTERM', () => process.exit(0));
