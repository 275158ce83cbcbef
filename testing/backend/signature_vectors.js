#!/usr/bin/env node
// Prints the EIP-191 personal-message signatures that the server's signing tests
// compare against: ethers' signMessage with the main key of the phrase
// "abandon ×11 about" (m/44'/60'/0'/0/0).
'use strict';
const { Wallet } = require('ethers');

const phrase = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const wallet = Wallet.fromPhrase(phrase);
(async () => {
  console.log('key', wallet.privateKey, 'address', wallet.address.toLowerCase());
  for (const m of ['hello', '', 'x'.repeat(100), 'h\u00e9llo']) {
    console.log(JSON.stringify(m), await wallet.signMessage(m));
  }
})();
