// Runs our key and signing micro-benchmarks (crypto_bench, Google Benchmark)
// and the same work with ethers, ed25519-hd-key and @solana/web3.js in one
// run, and prints the ratio per task.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTELLE_BENCH=ON -DVANTELLE_TESTS=OFF
//   cmake --build build/bench --target crypto_bench && node bench/crypto-bench.js [build/bench/bench/crypto_bench]
"use strict";
const path = require("path");
const { execFileSync } = require("child_process");
const { createRequire } = require("module");

const root = path.resolve(__dirname, "..");
const need = createRequire(path.join(root, "testing/vectors/package.json"));
const { ethers } = need("ethers");
const hd = need("ed25519-hd-key");
const web3 = need("@solana/web3.js");
const spl = need("@solana/spl-token");

const phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const seedHex = ethers.Mnemonic.fromPhrase(phrase).computeSeed();

// Mean time per call in microseconds, after a warm-up, over at least `minMs`.
function measure(fn, minMs = 1500) {
  for (let i = 0; i < 3; i++) fn();
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < BigInt(minMs) * 1000000n) {
    fn();
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / n / 1000;
}

const usdt = "0xdac17f958d2ee523a2206206994597c13d831ec7";
const to = "0x8ba1f109551bd432803012645ac136ddd64dba72";
const erc20 = new ethers.Interface(["function transfer(address to, uint256 amount)"]);
const evmKey = ethers.HDNodeWallet.fromSeed(seedHex).derivePath("m/44'/60'/0'/0/0").signingKey;
let nonce = 0;

const solOwner = web3.Keypair.fromSeed(hd.derivePath("m/44'/501'/0'/0'", seedHex.slice(2)).key);
const solRecipient = web3.Keypair.fromSeed(hd.derivePath("m/44'/501'/1'/0'", seedHex.slice(2)).key).publicKey;
const mint = new web3.PublicKey("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
const blockhash = "EkSnNWid2cvwEVnVx9aBqawnmiCNiDgp3gUdkDPTKN1N";
const srcAta = spl.getAssociatedTokenAddressSync(mint, solOwner.publicKey);
const dstAta = spl.getAssociatedTokenAddressSync(mint, solRecipient);
let amount = 12500000n;

function splTransfer(src, dst) {
  const tx = new web3.Transaction({ feePayer: solOwner.publicKey, recentBlockhash: blockhash });
  tx.add(spl.createTransferCheckedInstruction(src, mint, dst, solOwner.publicKey, amount++, 6));
  tx.sign(solOwner);
  return tx.serialize();
}

const node = {
  DeriveEvmKeys100: () => {
    for (let i = 0; i < 100; i++) ethers.HDNodeWallet.fromSeed(seedHex).derivePath(`m/44'/60'/0'/0/${i}`).address;
  },
  DeriveSolanaKeys100: () => {
    for (let i = 0; i < 100; i++) web3.Keypair.fromSeed(hd.derivePath(`m/44'/501'/${i}'/0'`, seedHex.slice(2)).key).publicKey.toBase58();
  },
  SignEip1559Transfer: () => {
    const tx = ethers.Transaction.from({
      type: 2, chainId: 1, nonce: nonce++, maxPriorityFeePerGas: 1000000000n, maxFeePerGas: 30000000000n, gasLimit: 65000n,
      to: usdt, value: 0n, data: erc20.encodeFunctionData("transfer", [to, ethers.parseUnits("12.5", 6)]),
    });
    tx.signature = evmKey.sign(tx.unsignedHash);
    return tx.serialized;
  },
  BuildSignSplTransfer: () => splTransfer(srcAta, dstAta),
  BuildSignSplTransferWithAddresses: () =>
    splTransfer(spl.getAssociatedTokenAddressSync(mint, solOwner.publicKey), spl.getAssociatedTokenAddressSync(mint, solRecipient)),
};

const bin = process.argv[2] || path.join(root, "build/bench/bench/crypto_bench");
const ours = {};
const report = JSON.parse(execFileSync(bin, ["--benchmark_format=json", "--benchmark_min_time=1"], { encoding: "utf8" }));
for (const b of report.benchmarks) ours[b.name] = b.real_time * ({ ns: 1e-3, us: 1, ms: 1e3 }[b.time_unit]);

console.log("task                                   ours (us)   reference (us)   ratio");
for (const [name, fn] of Object.entries(node)) {
  const ref = measure(fn);
  const o = ours[name];
  console.log(`${name.padEnd(38)} ${o.toFixed(2).padStart(9)}   ${ref.toFixed(2).padStart(14)}   ${(ref / o).toFixed(1).padStart(5)}x`);
}
