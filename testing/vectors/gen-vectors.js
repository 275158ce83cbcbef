// Produces the key, signature, transaction and address vectors in fixtures/
// with independent reference libraries (ethers, ed25519-hd-key, @solana/web3.js,
// @solana/spl-token, @noble/hashes). Run: node gen-vectors.js
// The output is committed; re-running it must give the same files.
"use strict";
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");
const { ethers } = require("ethers");
const hd = require("ed25519-hd-key");
const web3 = require("@solana/web3.js");
const spl = require("@solana/spl-token");
const { argon2id } = require("@noble/hashes/argon2");

// VECTORS_OUT lets a test regenerate into a scratch folder and compare.
const out = process.env.VECTORS_OUT || path.join(__dirname, "fixtures");
fs.mkdirSync(out, { recursive: true });
const write = (name, value) => fs.writeFileSync(path.join(out, name), JSON.stringify(value, null, 2) + "\n");
const hex = (b) => Buffer.from(b).toString("hex");

const PHRASES = [
  "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
  "legal winner thank year wave sausage worth useful legal winner thank yellow",
  "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless",
  "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
];
const EVM_INDEXES = [0, 1, 2, 7, 1000, 0x80000001];
const SOL_INDEXES = [0, 1, 2, 7, 1000];

// ---- HD keys: ethers for BIP-32/BIP-44, ed25519-hd-key + web3.js for SLIP-10 ----
function solanaKey(seedHex, index) {
  const p = `m/44'/501'/${index}'/0'`;
  const { key } = hd.derivePath(p, seedHex);
  const kp = web3.Keypair.fromSeed(key);
  return { index, path: p, secret_key: hex(key), address: kp.publicKey.toBase58() };
}
const hdKeys = PHRASES.map((phrase) => {
  const seed = ethers.Mnemonic.fromPhrase(phrase).computeSeed();
  const evm = EVM_INDEXES.map((index) => {
    const last = index >= 0x80000000 ? `${index - 0x80000000}'` : `${index}`;
    const p = `m/44'/60'/0'/0/${last}`;
    const w = ethers.HDNodeWallet.fromPhrase(phrase, "", p);
    return { index, path: p, private_key: w.privateKey.slice(2), address: w.address.toLowerCase() };
  });
  const solana = SOL_INDEXES.map((i) => solanaKey(seed.slice(2), i));
  return { phrase, seed: seed.slice(2), evm, solana };
});
write("hd_keys.json", hdKeys);

// ---- BIP-32 test vectors 1 and 2 (seeds from the BIP), derived by ethers ----
const bip32 = [
  { seed: "000102030405060708090a0b0c0d0e0f", paths: ["m", "m/0'", "m/0'/1", "m/0'/1/2'", "m/0'/1/2'/2", "m/0'/1/2'/2/1000000000"] },
  {
    seed: "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
    paths: ["m", "m/0", "m/0/2147483647'", "m/0/2147483647'/1", "m/0/2147483647'/1/2147483646'", "m/0/2147483647'/1/2147483646'/2"],
  },
].map(({ seed, paths }) => {
  const root = ethers.HDNodeWallet.fromSeed("0x" + seed);
  return {
    seed,
    nodes: paths.map((p) => {
      const n = p === "m" ? root : root.derivePath(p);
      return { path: p, private_key: n.privateKey.slice(2), chain_code: n.chainCode.slice(2), xprv: n.extendedKey };
    }),
  };
});
write("bip32.json", bip32);

// ---- SLIP-10 Ed25519 vector 1 seed, derived by ed25519-hd-key ----
const slip10Seed = "000102030405060708090a0b0c0d0e0f";
const slip10 = ["m", "m/0'", "m/0'/1'", "m/0'/1'/2'", "m/0'/1'/2'/2'", "m/0'/1'/2'/2'/1000000000'"].map((p) => {
  const { key, chainCode } = p === "m" ? hd.getMasterKeyFromSeed(slip10Seed) : hd.derivePath(p, slip10Seed);
  return { path: p, private_key: hex(key), chain_code: hex(chainCode), public_key: hex(hd.getPublicKey(key, false)) };
});
write("slip10_ed25519.json", { seed: slip10Seed, nodes: slip10 });

// ---- EIP-191 personal-message signatures by ethers ----
const signer = new ethers.Wallet("0x" + hdKeys[0].evm[0].private_key);
const messages = ["hello", "", "x".repeat(100), "héllo ✓ wörld", "nonce-7f3a9c1e2b4d"];
write("eip191.json", {
  private_key: hdKeys[0].evm[0].private_key,
  address: signer.address.toLowerCase(),
  cases: messages.map((m) => ({ message: m, hash: ethers.hashMessage(m).slice(2), signature: signer.signingKey.sign(ethers.hashMessage(m)).serialized })),
});

// ---- EIP-1559 transactions signed by ethers ----
const usdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const recipient = "0x8ba1f109551bd432803012645ac136ddd64dba72";
const erc20 = new ethers.Interface(["function transfer(address to, uint256 amount)", "function balanceOf(address owner)"]);
const txCases = [
  { chain_id: 1, nonce: 0, max_priority_fee_per_gas: 1000000000, max_fee_per_gas: 30000000000, gas_limit: 21000, to: recipient, value: "1000000000000000000", data: "" },
  { chain_id: 56, nonce: 127, max_priority_fee_per_gas: 0, max_fee_per_gas: 3000000000, gas_limit: 65000, to: usdt, value: "0", data: erc20.encodeFunctionData("transfer", [recipient, 1500000n]).slice(2) },
  { chain_id: 8453, nonce: 128, max_priority_fee_per_gas: 1, max_fee_per_gas: 1, gas_limit: 100000, to: usdt, value: "0", data: erc20.encodeFunctionData("transfer", [recipient, (1n << 128n) - 1n]).slice(2) },
  { chain_id: 137, nonce: 1099511627776, max_priority_fee_per_gas: 30000000000, max_fee_per_gas: 250000000000, gas_limit: 21000, to: recipient, value: "115792089237316195423570985008687907853269984665640564039457584007913129639935", data: "" },
  { chain_id: 1337, nonce: 5, max_priority_fee_per_gas: 2000000000, max_fee_per_gas: 2000000000, gas_limit: 21000, to: "0x0000000000000000000000000000000000000000", value: "1", data: "00".repeat(60) },
];
const txs = txCases.map((c, i) => {
  const key = hdKeys[i % 2].evm[i % 3].private_key;
  const tx = ethers.Transaction.from({
    type: 2, chainId: c.chain_id, nonce: c.nonce, maxPriorityFeePerGas: c.max_priority_fee_per_gas, maxFeePerGas: c.max_fee_per_gas,
    gasLimit: c.gas_limit, to: c.to, value: BigInt(c.value), data: "0x" + c.data, accessList: [],
  });
  const unsignedHash = tx.unsignedHash;
  tx.signature = new ethers.SigningKey("0x" + key).sign(unsignedHash);
  return { ...c, private_key: key, signing_payload: tx.unsignedSerialized.slice(2), signed: tx.serialized.slice(2), hash: tx.hash.slice(2) };
});
write("eip1559.json", {
  transactions: txs,
  abi: [
    { fn: "transfer", to: recipient, amount: "1500000", data: erc20.encodeFunctionData("transfer", [recipient, 1500000n]).slice(2) },
    { fn: "balanceOf", owner: usdt, data: erc20.encodeFunctionData("balanceOf", [usdt]).slice(2) },
  ],
});

// ---- Solana: associated token addresses by spl-token ----
const mints = ["Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "So11111111111111111111111111111111111111112"];
const owners = [hdKeys[0].solana[0].address, hdKeys[0].solana[1].address, hdKeys[1].solana[0].address, "11111111111111111111111111111111"];
const ata = [];
for (const owner of owners)
  for (const mint of mints) {
    const [addr, bump] = web3.PublicKey.findProgramAddressSync(
      [new web3.PublicKey(owner).toBuffer(), spl.TOKEN_PROGRAM_ID.toBuffer(), new web3.PublicKey(mint).toBuffer()],
      spl.ASSOCIATED_TOKEN_PROGRAM_ID);
    const viaSpl = spl.getAssociatedTokenAddressSync(new web3.PublicKey(mint), new web3.PublicKey(owner), true);
    if (!viaSpl.equals(addr)) throw new Error("spl-token and findProgramAddressSync disagree");
    ata.push({ owner, mint, address: addr.toBase58(), bump });
  }
write("solana_ata.json", ata);

// ---- Solana: which 32-byte values are Ed25519 points, by @solana/web3.js ----
const onCurve = [];
for (let i = 0; i < 64; i++) {
  const b = crypto.createHash("sha256").update("vantelle-on-curve-" + i).digest();
  onCurve.push({ bytes: hex(b), on_curve: web3.PublicKey.isOnCurve(b) });
}
for (const k of hdKeys[0].solana) onCurve.push({ bytes: hex(new web3.PublicKey(k.address).toBytes()), on_curve: true });
write("solana_on_curve.json", onCurve);

// ---- Seed file: Argon2id (noble) + AES-256-GCM (node) with the file's parameters ----
function seedFile(phrase, passphrase, rawSalt, nonce) {
  const salt = rawSalt.toString("base64").replace(/=+$/, "");
  const key = argon2id(Buffer.from(passphrase, "utf8"), Buffer.from(salt, "ascii"), { t: 2, m: 19456, p: 1, dkLen: 32, version: 0x13 });
  const c = crypto.createCipheriv("aes-256-gcm", key, nonce);
  const ct = Buffer.concat([c.update(Buffer.from(phrase, "utf8")), c.final(), c.getAuthTag()]);
  return { passphrase, phrase, key: hex(key), file: { salt, nonce: [...nonce], ciphertext: [...ct] } };
}
write("seed_files.json", [
  seedFile(PHRASES[0], "correct horse battery staple", Buffer.from("00112233445566778899aabbccddeeff", "hex"), Buffer.from("0102030405060708090a0b0c", "hex")),
  seedFile(PHRASES[2], "", Buffer.from("ffeeddccbbaa99887766554433221100", "hex"), Buffer.from("a1a2a3a4a5a6a7a8a9aaabac", "hex")),
  seedFile(PHRASES[1], "pässwörd ✓", Buffer.from("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "hex"), Buffer.from("000000000000000000000001", "hex")),
]);
console.log("vectors written to", out);
