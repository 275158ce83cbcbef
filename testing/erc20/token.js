#!/usr/bin/env node
// Places the test USDT on a local EVM node and mints it, over plain JSON-RPC.
//
//   node token.js place RPC_URL ADDRESS DECIMALS   deploys TestUsdt, then copies its
//                                                  code to ADDRESS (the network
//                                                  table's USDT contract)
//   node token.js mint RPC_URL TOKEN TO AMOUNT     mints AMOUNT base units to TO
//
// Needs a node that unlocks its accounts and knows evm_setAccountCode (ganache).
'use strict';
const fs = require('fs');
const path = require('path');

const artifact = JSON.parse(fs.readFileSync(path.join(__dirname, 'TestUsdt.json'), 'utf8'));

let nextId = 1;
async function rpc(url, method, params) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
  });
  const body = await res.json();
  if (body.error) throw new Error(`${method}: ${JSON.stringify(body.error)}`);
  return body.result;
}

const word = (hex) => hex.replace(/^0x/, '').toLowerCase().padStart(64, '0');

async function send(url, tx) {
  const [from] = await rpc(url, 'eth_accounts', []);
  const hash = await rpc(url, 'eth_sendTransaction', [{ from, gas: '0x2dc6c0', ...tx }]);
  for (let i = 0; i < 200; i++) {
    const receipt = await rpc(url, 'eth_getTransactionReceipt', [hash]);
    if (receipt) {
      if (receipt.status !== '0x1') throw new Error(`transaction ${hash} failed`);
      return receipt;
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`no receipt for ${hash}`);
}

async function place(url, address, decimals) {
  const data = artifact.bytecode + word(Number(decimals).toString(16));
  const receipt = await send(url, { data });
  const code = await rpc(url, 'eth_getCode', [receipt.contractAddress, 'latest']);
  await rpc(url, 'evm_setAccountCode', [address, code]);
}

async function mint(url, token, to, amount) {
  const data = '0x40c10f19' + word(to) + word(BigInt(amount).toString(16));
  await send(url, { to: token, data });
}

async function main() {
  const [cmd, ...args] = process.argv.slice(2);
  if (cmd === 'place' && args.length === 3) return place(...args);
  if (cmd === 'mint' && args.length === 4) return mint(...args);
  throw new Error('usage: token.js place RPC ADDRESS DECIMALS | mint RPC TOKEN TO AMOUNT');
}

main().catch((e) => {
  process.stderr.write(String(e.message || e) + '\n');
  process.exit(1);
});
