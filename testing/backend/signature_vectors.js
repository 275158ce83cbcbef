#!/usr/bin/env node
// Prints the reference values of the server's wallet tests: ethers' EIP-191
// signMessage with the main key of the phrase "abandon ×11 about"
// (m/44'/60'/0'/0/0), and EVM addresses at several manifest indexes.
'use strict';
const { Wallet, HDNodeWallet } = require('ethers');

const phrase = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const wallet = Wallet.fromPhrase(phrase);
(async () => {
  console.log('key', wallet.privateKey, 'address', wallet.address.toLowerCase());
  for (const m of ['hello', '', 'x'.repeat(100), 'h\u00e9llo']) {
    console.log(JSON.stringify(m), await wallet.signMessage(m));
  }
  // EVM addresses of manifest indexes, for the unlock and import tests.
  for (const [p, i] of [[phrase, 0], [phrase, 1], [phrase, 2], [phrase, 5],
                        ['legal winner thank year wave sausage worth useful legal winner thank yellow', 0]]) {
    const w = HDNodeWallet.fromPhrase(p, undefined, `m/44'/60'/0'/0/${i}`);
    console.log(p.split(' ')[0], i, w.address.toLowerCase());
  }
})();
