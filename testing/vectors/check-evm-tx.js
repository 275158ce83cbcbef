// Decodes signed EVM transactions with ethers and prints their fields.
// Input: a JSON file holding an array of "0x..." signed transactions.
// Output: a JSON array, per transaction its decoded fields (numbers as decimal
// texts), the recovered sender and whether the signature verifies.
"use strict";
const fs = require("fs");
const { ethers } = require("ethers");

const txs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = txs.map((raw) => {
  try {
    const tx = ethers.Transaction.from(raw);
    const sig = tx.signature;
    const recovered = ethers.recoverAddress(tx.unsignedHash, sig);
    return {
      ok: true,
      type: tx.type,
      chain_id: tx.chainId.toString(),
      nonce: tx.nonce.toString(),
      max_priority_fee_per_gas: tx.maxPriorityFeePerGas.toString(),
      max_fee_per_gas: tx.maxFeePerGas.toString(),
      gas_limit: tx.gasLimit.toString(),
      to: tx.to.toLowerCase(),
      value: tx.value.toString(),
      data: tx.data,
      access_list_len: tx.accessList.length,
      from: tx.from.toLowerCase(),
      recovered: recovered.toLowerCase(),
      y_parity: sig.yParity,
      low_s: BigInt(sig.s) <= ethers.N / 2n,
      reserialized_equal: tx.serialized === raw,
    };
  } catch (e) {
    return { ok: false, error: String(e && e.message ? e.message : e) };
  }
});
process.stdout.write(JSON.stringify(out));
