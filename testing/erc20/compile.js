#!/usr/bin/env node
// Regenerates TestUsdt.json (ABI and creation code) from TestUsdt.sol with solc.
//   cd testing/erc20 && npm install --no-save solc@0.8.39 && node compile.js
// The output is committed, so the tests need no compiler.
'use strict';
const fs = require('fs');
const path = require('path');
const solc = require('solc');

const source = fs.readFileSync(path.join(__dirname, 'TestUsdt.sol'), 'utf8');
const input = {
  language: 'Solidity',
  sources: { 'TestUsdt.sol': { content: source } },
  settings: {
    evmVersion: 'paris', // no PUSH0: every node release the tests may meet runs it
    optimizer: { enabled: true, runs: 200 },
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } },
  },
};
const out = JSON.parse(solc.compile(JSON.stringify(input)));
for (const e of out.errors || []) {
  if (e.severity === 'error') throw new Error(e.formattedMessage);
}
const c = out.contracts['TestUsdt.sol'].TestUsdt;
const result = { compiler: solc.version(), abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
fs.writeFileSync(path.join(__dirname, 'TestUsdt.json'), JSON.stringify(result, null, 2) + '\n');
console.log('wrote TestUsdt.json with', solc.version());
