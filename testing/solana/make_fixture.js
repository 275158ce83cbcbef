#!/usr/bin/env node
// Writes fixtures/transfer.json: a SOL transfer built and signed by
// @solana/web3.js from a fixed key and blockhash (Ed25519 is deterministic, so
// the output never changes). The stand-in tests submit it as a known-good
// transaction.   node make_fixture.js
'use strict';
const fs = require('fs');
const path = require('path');
const bs58 = require('bs58');
const web3 = require('@solana/web3.js');

const payer = web3.Keypair.fromSeed(Buffer.alloc(32, 1));
const to = web3.Keypair.fromSeed(Buffer.alloc(32, 2)).publicKey;
const blockhash = bs58.encode(Buffer.alloc(32, 7));
const tx = new web3.Transaction({ feePayer: payer.publicKey, recentBlockhash: blockhash });
tx.add(web3.SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: to, lamports: 1234567 }));
tx.sign(payer);
const out = {
  payer: payer.publicKey.toBase58(),
  to: to.toBase58(),
  lamports: 1234567,
  blockhash,
  signature: bs58.encode(tx.signature),
  wire_base64: tx.serialize().toString('base64'),
};
fs.writeFileSync(path.join(__dirname, 'fixtures', 'transfer.json'), JSON.stringify(out, null, 2) + '\n');
