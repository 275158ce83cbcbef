#!/usr/bin/env node
// Starts a local EVM node (ganache) on 127.0.0.1 with a free port and prints
// "PORT <n>" once it answers. Accounts come from a fixed test mnemonic, so
// their addresses and keys are known to the tests.
//
//   node node.js [OPTIONS_JSON]     OPTIONS_JSON is merged into the defaults below
'use strict';
const net = require('net');
const ganache = require('ganache');

const MNEMONIC = 'test test test test test test test test test test test junk';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function main() {
  const extra = JSON.parse(process.argv[2] || '{}');
  const options = {
    logging: { quiet: true },
    wallet: { mnemonic: MNEMONIC, totalAccounts: 4, defaultBalance: 1000 },
    chain: { chainId: 1337 },
    miner: { instamine: 'eager' },
    ...extra,
  };
  const server = ganache.server(options);
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    try {
      await server.listen(port, '127.0.0.1');
      process.stdout.write(`PORT ${port}\n`);
      return;
    } catch (e) {
      if (attempt >= 5) throw e; // the port was taken between the probe and the bind
    }
  }
}

process.on('SIGTERM', () => process.exit(0));
main().catch((e) => {
  process.stderr.write(String(e.stack || e) + '\n');
  process.exit(1);
});
