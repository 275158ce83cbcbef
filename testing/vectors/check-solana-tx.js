// Decodes our signed Solana transactions with @solana/web3.js, verifies the
// signature, and compares the instructions with those @solana/web3.js and
// @solana/spl-token build for the same transfer.
// Input: a JSON file holding an array of cases:
//   {wire: base64, kind: "native", from, to, lamports}
//   {wire: base64, kind: "spl", owner, source, destination, recipient, mint, amount, decimals, create}
// (keys as Base58, amounts as decimal texts). Output: a JSON array of results.
"use strict";
const fs = require("fs");
const web3 = require("@solana/web3.js");
const spl = require("@solana/spl-token");

const pk = (s) => new web3.PublicKey(s);
const norm = (ix) => ({
  program: ix.programId.toBase58(),
  keys: ix.keys.map((k) => ({ pubkey: k.pubkey.toBase58(), signer: k.isSigner, writable: k.isWritable })),
  data: Buffer.from(ix.data).toString("hex"),
});

function expected(c) {
  if (c.kind === "native")
    return [web3.SystemProgram.transfer({ fromPubkey: pk(c.from), toPubkey: pk(c.to), lamports: BigInt(c.lamports) })];
  const ixs = [];
  if (c.create)
    ixs.push(spl.createAssociatedTokenAccountIdempotentInstruction(pk(c.owner), pk(c.destination), pk(c.recipient), pk(c.mint)));
  ixs.push(spl.createTransferCheckedInstruction(pk(c.source), pk(c.mint), pk(c.destination), pk(c.owner), BigInt(c.amount), c.decimals));
  return ixs;
}

// Flags as the message grants them; an instruction's own account may be
// promoted (a fee payer becomes writable), so compare the message's view with
// the union the reference instructions require.
function check(c) {
  const wire = Buffer.from(c.wire, "base64");
  const tx = web3.Transaction.from(wire);
  const msg = web3.Message.from(wire.subarray(1 + 64));
  const payer = c.kind === "native" ? c.from : c.owner;
  const want = expected(c).map(norm);
  const got = tx.instructions.map(norm);
  const need = new Map();
  const add = (k, s, w) => {
    const e = need.get(k) || { signer: false, writable: false };
    need.set(k, { signer: e.signer || s, writable: e.writable || w });
  };
  for (const ix of want) {
    for (const k of ix.keys) add(k.pubkey, k.signer, k.writable);
    add(ix.program, false, false);
  }
  add(payer, true, true);
  const granted = msg.accountKeys.map((k, i) => ({ pubkey: k.toBase58(), signer: msg.isAccountSigner(i), writable: msg.isAccountWritable(i) }));
  const flagsMatch = granted.length === need.size && granted.every((g) => {
    const n = need.get(g.pubkey);
    return n && n.signer === g.signer && n.writable === g.writable;
  });
  // Instructions: same programs, same account order and data.
  const sameIx = want.length === got.length && want.every((w, i) =>
    w.program === got[i].program && w.data === got[i].data &&
    w.keys.length === got[i].keys.length && w.keys.every((k, j) => k.pubkey === got[i].keys[j].pubkey));
  return {
    ok: true,
    signatures: tx.signatures.length,
    verified: tx.verifySignatures(),
    fee_payer: tx.feePayer ? tx.feePayer.toBase58() : null,
    fee_payer_ok: msg.accountKeys[0].toBase58() === payer,
    instructions_match: sameIx,
    flags_match: flagsMatch,
    message_roundtrip: Buffer.from(msg.serialize()).equals(wire.subarray(65)),
    header: msg.header,
    expected: want,
    got,
  };
}

const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(JSON.stringify(cases.map((c) => {
  try { return check(c); } catch (e) { return { ok: false, error: String(e && e.message ? e.message : e) }; }
})));
