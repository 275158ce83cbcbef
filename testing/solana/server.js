#!/usr/bin/env node
// Solana JSON-RPC stand-in for tests. Listens on 127.0.0.1 with a free port and
// prints "PORT <n>". Every submitted transaction is decoded and its signatures
// verified with @solana/web3.js, so our wire format meets an independent decoder.
//
// JSON-RPC methods (POST /): getLatestBlockhash, sendTransaction, getBalance,
// getTokenAccountsByOwner, getSignatureStatuses. Accepted transactions are
// applied: system transfers, SPL token Transfer/TransferChecked, associated
// token account creation (also idempotent); compute-budget and memo
// instructions are ignored; anything else is refused.
//
// Control (JSON bodies):
//   POST /control/balance        {"address", "lamports"}
//   POST /control/mint           {"mint", "decimals"}
//   POST /control/token-account  {"owner", "mint", "amount", "address"?}   address defaults to the ATA
//   POST /control/blockhash      {"blockhash"}   accepted as recent from now on
//   POST /control/fault          {"method"?, "times"?, "status"?, "body"?, "reply"?, "result"?, "error"?,
//                                 "delay_ms"?, "hang"?}
//        the next `times` (default 1, -1 for ever) calls of `method` (any when absent) get: an HTTP
//        status with a text body; a raw reply ("reply", any JSON, sent as is); a reply with that
//        "result" or "error" member (null allowed); or only a delay before the normal answer; or
//        no answer at all ("hang": true).
//   POST /control/reset
//   GET  /control/requests       every JSON-RPC request body received (as text), oldest first
//   GET  /control/transactions   every accepted transaction, decoded
//   GET  /control/state          balances and token accounts
'use strict';
const http = require('http');
const crypto = require('crypto');
const bs58 = require('bs58');
const web3 = require('@solana/web3.js');

const SYSTEM = web3.SystemProgram.programId.toBase58();
const TOKEN = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
const ATA = 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL';
const COMPUTE_BUDGET = 'ComputeBudget111111111111111111111111111111';
const MEMO = 'MemoSq4gqABAXKb96qnDeNvpN2YHo7SLPcBQB9LmnqVq';
const FEE_PER_SIGNATURE = 5000n;
const TOKEN_ACCOUNT_RENT = 2039280n;

let state;
function reset() {
  state = {
    slot: 1000,
    balances: new Map(), // address -> BigInt lamports
    mints: new Map(), // mint -> decimals
    tokenAccounts: new Map(), // address -> {owner, mint, amount: BigInt}
    blockhashes: new Set(),
    statuses: new Map(), // signature -> slot
    requests: [],
    transactions: [],
    faults: [],
  };
}
reset();

// JSON with BigInt written as plain digits.
function toJson(value) {
  return JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? `__big__${v}` : v)).replace(/"__big__(\d+)"/g, '$1');
}

function ata(owner, mint) {
  return web3.PublicKey.findProgramAddressSync(
    [new web3.PublicKey(owner).toBuffer(), new web3.PublicKey(TOKEN).toBuffer(), new web3.PublicKey(mint).toBuffer()],
    new web3.PublicKey(ATA))[0].toBase58();
}

function uiAmountString(amount, decimals) {
  const s = amount.toString().padStart(decimals + 1, '0');
  const whole = s.slice(0, s.length - decimals);
  const frac = s.slice(s.length - decimals).replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : whole;
}

class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}
const simulationFailed = (why) => new RpcError(-32002, `Transaction simulation failed: ${why}`);
const invalidParams = (why) => new RpcError(-32602, `Invalid params: ${why}`);

function context() {
  return { apiVersion: '2.0.0', slot: state.slot };
}

function commitmentOf(config) {
  if (config === undefined) return;
  if (typeof config !== 'object' || config === null || Array.isArray(config)) throw invalidParams('config is not an object');
  if (config.commitment !== undefined && !['processed', 'confirmed', 'finalized'].includes(config.commitment))
    throw invalidParams(`unknown commitment ${config.commitment}`);
}

function address(text) {
  try {
    return new web3.PublicKey(text).toBase58();
  } catch (e) {
    throw invalidParams('Invalid param: Invalid');
  }
}

// ---- transactions -------------------------------------------------------------

function decode(b64) {
  if (typeof b64 !== 'string') throw invalidParams('transaction is not a string');
  const raw = Buffer.from(b64, 'base64');
  if (raw.toString('base64') !== b64) throw invalidParams('invalid base64 encoding');
  let tx;
  try {
    tx = web3.Transaction.from(raw);
  } catch (e) {
    throw invalidParams(`failed to deserialize transaction: ${e.message}`);
  }
  // The bytes must be the canonical encoding of what was decoded.
  const again = tx.serialize({ requireAllSignatures: false, verifySignatures: false });
  if (!again.equals(raw)) throw invalidParams('transaction bytes are not in canonical form');
  if (!tx.verifySignatures(true)) throw new RpcError(-32003, 'Transaction signature verification failure');
  return tx;
}

function balance(s, who) {
  return s.balances.get(who) || 0n;
}

function debit(s, who, lamports) {
  const have = balance(s, who);
  if (have < lamports) throw simulationFailed('Attempt to debit an account but found no record of a prior credit.');
  s.balances.set(who, have - lamports);
}

function applySystem(s, ix, i) {
  const type = web3.SystemInstruction.decodeInstructionType(ix);
  if (type !== 'Transfer') throw simulationFailed(`Error processing Instruction ${i}: unsupported system instruction ${type}`);
  const t = web3.SystemInstruction.decodeTransfer(ix);
  const from = t.fromPubkey.toBase58();
  if (!ix.keys[0].isSigner) throw simulationFailed(`Error processing Instruction ${i}: missing required signature for instruction`);
  if (balance(s, from) < t.lamports) throw simulationFailed(`Error processing Instruction ${i}: custom program error: 0x1`);
  debit(s, from, t.lamports);
  const to = t.toPubkey.toBase58();
  s.balances.set(to, balance(s, to) + t.lamports);
  return { kind: 'system_transfer', from, to, lamports: t.lamports.toString() };
}

function applyToken(s, ix, i) {
  const d = ix.data;
  const keys = ix.keys.map((k) => k.pubkey.toBase58());
  let src, dst, owner, mint, amount, decimals;
  if (d[0] === 12 && d.length === 10 && keys.length >= 4) {
    [src, mint, dst, owner] = keys;
    amount = d.readBigUInt64LE(1);
    decimals = d[9];
  } else if (d[0] === 3 && d.length === 9 && keys.length >= 3) {
    [src, dst, owner] = keys;
    amount = d.readBigUInt64LE(1);
  } else {
    throw simulationFailed(`Error processing Instruction ${i}: unsupported token instruction`);
  }
  const fail = (why) => simulationFailed(`Error processing Instruction ${i}: ${why}`);
  const a = s.tokenAccounts.get(src);
  const b = s.tokenAccounts.get(dst);
  if (!a || !b) throw fail('invalid account data for instruction');
  if (mint !== undefined && (a.mint !== mint || b.mint !== mint)) throw fail('custom program error: 0x3');
  if (a.mint !== b.mint) throw fail('custom program error: 0x3');
  if (decimals !== undefined && decimals !== s.mints.get(a.mint)) throw fail('custom program error: 0x12');
  if (a.owner !== owner) throw fail('custom program error: 0x4');
  const ownerKey = ix.keys[mint !== undefined ? 3 : 2];
  if (!ownerKey.isSigner) throw fail('missing required signature for instruction');
  if (!ix.keys[0].isWritable || !ix.keys[mint !== undefined ? 2 : 1].isWritable) throw fail('instruction requires writable accounts');
  if (a.amount < amount) throw fail('custom program error: 0x1');
  a.amount -= amount;
  b.amount += amount;
  return { kind: 'token_transfer', source: src, destination: dst, owner, mint: a.mint, amount: amount.toString(),
           decimals: decimals === undefined ? null : decimals };
}

function applyAta(s, ix, i) {
  const fail = (why) => simulationFailed(`Error processing Instruction ${i}: ${why}`);
  const idempotent = ix.data.length === 1 && ix.data[0] === 1;
  if (!(ix.data.length === 0 || (ix.data.length === 1 && ix.data[0] <= 1))) throw fail('invalid instruction data');
  const keys = ix.keys.map((k) => k.pubkey.toBase58());
  if (keys.length < 6) throw fail('not enough account keys');
  const [payer, account, owner, mint, system, token] = keys;
  if (system !== SYSTEM || token !== TOKEN) throw fail('incorrect program id');
  if (!ix.keys[0].isSigner) throw fail('missing required signature for instruction');
  if (account !== ata(owner, mint)) throw fail('Provided seeds do not result in a valid address');
  if (!s.mints.has(mint)) throw fail('invalid account data for instruction');
  const existing = s.tokenAccounts.get(account);
  if (existing) {
    if (!idempotent) throw fail('custom program error: 0x0');
    return { kind: 'create_ata', account, owner, mint, created: false };
  }
  debit(s, payer, TOKEN_ACCOUNT_RENT);
  s.tokenAccounts.set(account, { owner, mint, amount: 0n });
  return { kind: 'create_ata', account, owner, mint, created: true };
}

function cloneState() {
  return {
    balances: new Map(state.balances),
    tokenAccounts: new Map([...state.tokenAccounts].map(([k, v]) => [k, { ...v }])),
    mints: state.mints,
  };
}

function sendTransaction(params) {
  if (!Array.isArray(params) || params.length < 1 || params.length > 2) throw invalidParams('expected [transaction, config]');
  const config = params[1] || {};
  if (config.encoding !== 'base64') throw invalidParams('only base64 encoding is accepted here');
  commitmentOf({ commitment: config.preflightCommitment });
  const tx = decode(params[0]);
  const signature = bs58.encode(tx.signature);
  if (state.statuses.has(signature)) throw simulationFailed('This transaction has already been processed');
  if (!state.blockhashes.has(tx.recentBlockhash)) throw simulationFailed('Blockhash not found');

  const s = cloneState();
  const feePayer = tx.feePayer.toBase58();
  debit(s, feePayer, FEE_PER_SIGNATURE * BigInt(tx.signatures.length));
  const effects = [];
  tx.instructions.forEach((ix, i) => {
    const program = ix.programId.toBase58();
    if (program === SYSTEM) effects.push(applySystem(s, ix, i));
    else if (program === TOKEN) effects.push(applyToken(s, ix, i));
    else if (program === ATA) effects.push(applyAta(s, ix, i));
    else if (program === COMPUTE_BUDGET || program === MEMO) effects.push({ kind: 'ignored', program });
    else throw simulationFailed(`Error processing Instruction ${i}: unsupported program ${program}`);
  });
  state.balances = s.balances;
  state.tokenAccounts = s.tokenAccounts;
  state.slot += 1;
  state.statuses.set(signature, state.slot);
  state.transactions.push({
    signature,
    feePayer,
    recentBlockhash: tx.recentBlockhash,
    signers: tx.signatures.map((x) => x.publicKey.toBase58()),
    instructions: tx.instructions.map((ix) => ({
      programId: ix.programId.toBase58(),
      keys: ix.keys.map((k) => ({ pubkey: k.pubkey.toBase58(), isSigner: k.isSigner, isWritable: k.isWritable })),
      data: Buffer.from(ix.data).toString('hex'),
    })),
    effects,
  });
  return signature;
}

// ---- methods --------------------------------------------------------------------

const methods = {
  getLatestBlockhash(params) {
    if (params !== undefined && (!Array.isArray(params) || params.length > 1)) throw invalidParams('expected [config]');
    commitmentOf(params && params[0]);
    const blockhash = bs58.encode(crypto.randomBytes(32));
    state.blockhashes.add(blockhash);
    state.slot += 1;
    return { context: context(), value: { blockhash, lastValidBlockHeight: state.slot + 150 } };
  },
  sendTransaction,
  getBalance(params) {
    if (!Array.isArray(params) || params.length < 1 || params.length > 2) throw invalidParams('expected [address, config]');
    commitmentOf(params[1]);
    return { context: context(), value: balance(state, address(params[0])) };
  },
  getTokenAccountsByOwner(params) {
    if (!Array.isArray(params) || params.length < 2 || params.length > 3) throw invalidParams('expected [owner, filter, config]');
    const owner = address(params[0]);
    const filter = params[1];
    if (typeof filter !== 'object' || filter === null || typeof filter.mint !== 'string' || Object.keys(filter).length !== 1)
      throw invalidParams('expected a {"mint": ...} filter');
    const mint = address(filter.mint);
    const config = params[2] || {};
    commitmentOf(config);
    if (config.encoding !== 'jsonParsed') throw invalidParams('only jsonParsed encoding is answered here');
    const value = [];
    for (const [pubkey, a] of state.tokenAccounts) {
      if (a.owner !== owner || a.mint !== mint) continue;
      const decimals = state.mints.get(mint);
      const ui = uiAmountString(a.amount, decimals);
      value.push({
        pubkey,
        account: {
          data: {
            parsed: {
              info: {
                isNative: false,
                mint,
                owner,
                state: 'initialized',
                tokenAmount: { amount: a.amount.toString(), decimals, uiAmount: Number(ui), uiAmountString: ui },
              },
              type: 'account',
            },
            program: 'spl-token',
            space: 165,
          },
          executable: false,
          lamports: Number(TOKEN_ACCOUNT_RENT),
          owner: TOKEN,
          rentEpoch: 18446744073709551615n,
          space: 165,
        },
      });
    }
    return { context: context(), value };
  },
  getSignatureStatuses(params) {
    if (!Array.isArray(params) || !Array.isArray(params[0])) throw invalidParams('expected [[signature, ...]]');
    const value = params[0].map((sig) => {
      const slot = state.statuses.get(sig);
      if (slot === undefined) return null;
      return { confirmationStatus: 'finalized', confirmations: null, err: null, slot, status: { Ok: null } };
    });
    return { context: context(), value };
  },
};

// ---- HTTP -------------------------------------------------------------------------

function send(res, status, body, type = 'application/json') {
  res.writeHead(status, { 'Content-Type': type });
  res.end(body);
}

function takeFault(method) {
  const i = state.faults.findIndex((f) => f.method === undefined || f.method === method);
  if (i < 0) return null;
  const f = state.faults[i];
  if (f.times !== -1) {
    f.times = (f.times === undefined ? 1 : f.times) - 1;
    if (f.times <= 0) state.faults.splice(i, 1);
  }
  return f;
}

function answerRpc(req, res, text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch (e) {
    return send(res, 200, toJson({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }));
  }
  state.requests.push(text);
  const id = msg.id === undefined ? null : msg.id;
  const fault = takeFault(msg.method);
  const respond = () => {
    if (fault) {
      if (fault.hang) return;
      if (fault.status !== undefined) return send(res, fault.status, fault.body || '', 'text/plain');
      if ('reply' in fault) return send(res, 200, toJson(fault.reply));
      if ('error' in fault) return send(res, 200, toJson({ jsonrpc: '2.0', id, error: fault.error }));
      if ('result' in fault) return send(res, 200, toJson({ jsonrpc: '2.0', id, result: fault.result }));
    }
    if (msg.jsonrpc !== '2.0' || typeof msg.method !== 'string')
      return send(res, 200, toJson({ jsonrpc: '2.0', id, error: { code: -32600, message: 'Invalid request' } }));
    const m = methods[msg.method];
    if (!m) return send(res, 200, toJson({ jsonrpc: '2.0', id, error: { code: -32601, message: 'Method not found' } }));
    try {
      send(res, 200, toJson({ jsonrpc: '2.0', result: m(msg.params), id }));
    } catch (e) {
      if (!(e instanceof RpcError)) throw e;
      send(res, 200, toJson({ jsonrpc: '2.0', error: { code: e.code, message: e.message }, id }));
    }
  };
  setTimeout(respond, (fault && fault.delay_ms) || 0);
}

function control(req, res, text) {
  const body = text ? JSON.parse(text) : {};
  const ok = () => send(res, 200, '{}');
  switch (`${req.method} ${req.url}`) {
    case 'POST /control/balance':
      state.balances.set(address(body.address), BigInt(body.lamports));
      return ok();
    case 'POST /control/mint':
      state.mints.set(address(body.mint), Number(body.decimals));
      return ok();
    case 'POST /control/token-account': {
      const owner = address(body.owner);
      const mint = address(body.mint);
      if (!state.mints.has(mint)) state.mints.set(mint, body.decimals === undefined ? 6 : Number(body.decimals));
      const where = body.address ? address(body.address) : ata(owner, mint);
      state.tokenAccounts.set(where, { owner, mint, amount: BigInt(body.amount || 0) });
      return send(res, 200, toJson({ address: where }));
    }
    case 'POST /control/blockhash':
      state.blockhashes.add(body.blockhash);
      return ok();
    case 'POST /control/fault':
      state.faults.push(body);
      return ok();
    case 'POST /control/reset':
      reset();
      return ok();
    case 'GET /control/requests':
      return send(res, 200, toJson(state.requests));
    case 'GET /control/transactions':
      return send(res, 200, toJson(state.transactions));
    case 'GET /control/state':
      return send(res, 200, toJson({
        balances: Object.fromEntries(state.balances),
        tokenAccounts: Object.fromEntries(state.tokenAccounts),
        mints: Object.fromEntries(state.mints),
      }));
    default:
      return send(res, 404, 'no such control', 'text/plain');
  }
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const text = Buffer.concat(chunks).toString('utf8');
    try {
      if (req.url.startsWith('/control/')) return control(req, res, text);
      if (req.method !== 'POST') return send(res, 405, 'POST only', 'text/plain');
      answerRpc(req, res, text);
    } catch (e) {
      send(res, 500, String(e.stack || e), 'text/plain');
    }
  });
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${server.address().port}\n`));
process.on('SIGTERM', () => process.exit(0));
