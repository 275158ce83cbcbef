// Solana legacy transactions: message compilation, signing, transfer builders,
// associated token addresses and amount texts.
#include <openssl/bn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "quorral_utils/core/text.hpp"
#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "quorral_utils/chain/solana.hpp"

namespace quorral_utils::solana {

using error::KrelError;

namespace {

KrelError plain(std::string msg) { return KrelError::from_message(std::move(msg)); }

// Program ids are constants of the protocol; decoding them cannot fail.
const Pubkey& program(std::string_view id) {
    // Function-local statics, so each id is decoded once, on the first call, and a reference to it
    // is handed out afterwards.
    static const Pubkey system = *pubkey_from_base58(kSystemProgramId);
    static const Pubkey token = *pubkey_from_base58(kTokenProgramId);
    static const Pubkey ata = *pubkey_from_base58(kAssociatedTokenProgramId);
    // Any id other than the system or token program yields the associated token program key.
    return id == kSystemProgramId ? system : id == kTokenProgramId ? token : ata;
}

void put_le(Bytes& out, std::uint64_t v, int bytes) {
    // Low byte first; v = 2 with bytes = 4 appends 02 00 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Compact-u16 length: seven bits per byte, low bits first, with the high bit set on every byte but
// the last. For example, 300 writes 0xAC then 0x02, and any value below 128 takes a single byte.
void push_short_vec_length(Bytes& buf, std::uint16_t len) {
    unsigned rem = len;
    for (;;) {
        auto byte = static_cast<std::uint8_t>(rem & 0x7f);
        rem >>= 7;
        if (rem == 0) {
            buf.push_back(byte);
            return;
        }
        buf.push_back(byte | 0x80);
    }
}

CompiledMessage compile_message(std::span<const Instruction> instructions, const Pubkey& fee_payer,
                                const Pubkey& recent_blockhash) {
    // Accounts in first-seen order, with position mapping each key to its slot so that repeated
    // keys merge.
    std::vector<InstructionAccount> entries;
    std::map<Pubkey, std::size_t> position;
    auto add = [&](const Pubkey& key, bool signer, bool writable) {
        auto [it, inserted] = position.try_emplace(key, entries.size());
        if (inserted) {
            entries.push_back({signer, writable, key});
        } else {
            // A key named more than once keeps the strongest roles: being a signer or writable in
            // any use makes it so in the message.
            entries[it->second].is_signer |= signer;
            entries[it->second].is_writable |= writable;
        }
    };
    for (const auto& ix : instructions) {
        for (const auto& a : ix.accounts) add(a.pubkey, a.is_signer, a.is_writable);
        // Program ids enter as read-only non-signers unless they also appear as accounts with
        // stronger roles.
        add(ix.program_id, false, false);
    }
    // Added last, but its flags put it in the first group. It heads account_keys unless another
    // writable signer was seen earlier; that holds for both transfer builders below.
    add(fee_payer, true, true);

    CompiledMessage out;
    std::uint8_t signers = 0, ro_signers = 0, ro_unsigned = 0;
    // Four passes order keys as writable signers, read-only signers, writable non-signers and
    // read-only non-signers, each keeping first-seen order.
    for (int group = 0; group < 4; ++group) {
        const bool signer = group < 2, writable = group % 2 == 0;
        for (const auto& e : entries) {
            if (e.is_signer != signer || e.is_writable != writable) continue;
            out.account_keys.push_back(e.pubkey);
            // These three header counts are enough to recover all four group boundaries from the
            // ordered key list.
            signers += signer;
            ro_signers += signer && !writable;
            ro_unsigned += !signer && !writable;
        }
    }
    std::map<Pubkey, std::uint8_t> index;
    // Instructions refer to accounts by this one-byte position in the ordered list.
    for (std::size_t i = 0; i < out.account_keys.size(); ++i) index[out.account_keys[i]] = static_cast<std::uint8_t>(i);

    Bytes& m = out.bytes;
    // Layout: three header bytes, the compact-length key list, the blockhash, then the
    // compact-length instruction list.
    m = {signers, ro_signers, ro_unsigned};
    push_short_vec_length(m, static_cast<std::uint16_t>(out.account_keys.size()));
    for (const auto& k : out.account_keys) m.insert(m.end(), k.begin(), k.end());
    m.insert(m.end(), recent_blockhash.begin(), recent_blockhash.end());
    push_short_vec_length(m, static_cast<std::uint16_t>(instructions.size()));
    for (const auto& ix : instructions) {
        // Each instruction is its program index, the compact-length account indices, then the
        // compact-length data. Every key looked up was added above, so operator[] finds an
        // existing entry.
        m.push_back(index[ix.program_id]);
        push_short_vec_length(m, static_cast<std::uint16_t>(ix.accounts.size()));
        for (const auto& a : ix.accounts) m.push_back(index[a.pubkey]);
        push_short_vec_length(m, static_cast<std::uint16_t>(ix.data.size()));
        m.insert(m.end(), ix.data.begin(), ix.data.end());
    }
    return out;
}

Result<Bytes> sign_message(ByteView message, ByteView secret_key) {
    // Only the length is checked here; what the key bytes must hold is left to
    // crypto::sign_solana.
    if (secret_key.size() < 32) return error::fail(error::err("invalid Solana private key for signing"));
    auto sig = QU_TRY(crypto::sign_solana(message, secret_key));
    Bytes wire;
    wire.reserve(1 + sig.size() + message.size());
    // A signature count of one, which fits in a single compact-u16 byte, followed by the signature
    // and the message.
    wire.push_back(1);
    wire.insert(wire.end(), sig.begin(), sig.end());
    wire.insert(wire.end(), message.begin(), message.end());
    return wire;
}

Result<Bytes> build_native_transfer_wire(const Pubkey& sender, const Pubkey& recipient, std::uint64_t lamports,
                                         const Pubkey& recent_blockhash, ByteView sender_secret) {
    // Sender is the writable signer and fee payer, and the recipient is writable.
    Instruction transfer{program(kSystemProgramId), {{true, true, sender}, {false, true, recipient}}, {}};
    put_le(transfer.data, 2, 4);  // SystemInstruction::Transfer
    // Data is the four-byte tag followed by eight bytes of lamports, 12 bytes in all.
    put_le(transfer.data, lamports, 8);
    auto msg = compile_message(std::span(&transfer, 1), sender, recent_blockhash);
    return sign_message(msg.bytes, sender_secret);
}

Result<Bytes> build_spl_transfer_wire(const Pubkey& owner, const Pubkey& source, const Pubkey& destination,
                                      const Pubkey& recipient_wallet, const Pubkey& mint, std::uint64_t amount,
                                      std::uint8_t decimals, const Pubkey& recent_blockhash, ByteView owner_secret,
                                      bool create_destination) {
    std::vector<Instruction> ixs;
    if (create_destination) {
        // Creates the recipient's token account in the same transaction, paid by the owner.
        // Account order is payer, new account, its wallet, mint, system program, token program.
        ixs.push_back({program(kAssociatedTokenProgramId),
                       {{true, true, owner},
                        {false, true, destination},
                        {false, false, recipient_wallet},
                        {false, false, mint},
                        {false, false, program(kSystemProgramId)},
                        {false, false, program(kTokenProgramId)}},
                       {1}});  // CreateIdempotent
    }
    // The owner signs but is read-only here; compile_message still makes it writable because it is
    // also the fee payer.
    Instruction transfer{
        program(kTokenProgramId),
        {{false, true, source}, {false, false, mint}, {false, true, destination}, {true, false, owner}},
        {12}};  // TransferChecked
    // Data is the tag, the amount little-endian, then the decimals byte, 10 bytes in all.
    put_le(transfer.data, amount, 8);
    transfer.data.push_back(decimals);
    ixs.push_back(std::move(transfer));
    auto msg = compile_message(ixs, owner, recent_blockhash);
    return sign_message(msg.bytes, owner_secret);
}

// ---- text helpers -------------------------------------------------------------------

namespace {

using text::trim_white_space;

// Digits only (checked by the caller); false on overflow.
bool parse_u64(std::string_view digits, std::uint64_t& out) {
    // Empty input succeeds with 0, which lets ".5" and "5." parse.
    out = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Fails before out * 10 + d could exceed UINT64_MAX.
        if (out > (UINT64_MAX - d) / 10) return false;
        out = out * 10 + d;
    }
    return true;
}

}  // namespace

// ---- addresses ---------------------------------------------------------------

namespace {
// Deleters so the OpenSSL objects below are freed on every return path.
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The returned pointer owns the parsed BIGNUM.
Bn bn_dec(const char* dec) {
    BIGNUM* b = nullptr;
    BN_dec2bn(&b, dec);
    return Bn(b);
}
}  // namespace

// A compressed Edwards25519 point is y (255 bits, little-endian) and the sign
// of x. It decompresses when x² = (y² − 1) / (d·y² + 1) has a root mod p; the
// denominator never vanishes on this curve, so the ratio is a square exactly
// when (y² − 1)·(d·y² + 1) is, which the Legendre symbol tells.
bool is_on_curve(const Pubkey& bytes) {
    // Parsed once and shared by every call.
    static const Bn p = bn_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    static const Bn d = bn_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    // Each call gets its own scratch context.
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    std::array<std::uint8_t, 32> le = bytes;
    le[31] &= 0x7f;  // the top bit is the sign of x
    Bn y(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
    Bn y2(BN_new()), u(BN_new()), v(BN_new()), t(BN_new());
    // Reduced first so the following modular operations start from a residue below p.
    BN_mod(y.get(), y.get(), p.get(), ctx.get());
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    // u and v are the numerator and denominator from the comment above; their product t stands in
    // for the division.
    BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get());
    BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get());
    return BN_kronecker(t.get(), p.get(), ctx.get()) >= 0;  // 0 (x = 0) or 1 (a square)
}

// Program-derived address for owner, token program and mint under the associated token program.
// Tries bump bytes from 255 down, hashes seeds, bump, program id and marker with SHA-256, and
// takes the first hash that is not a curve point.
Pubkey derive_associated_token_address(const Pubkey& owner, const Pubkey& mint) {
    static constexpr std::string_view kMarker = "ProgramDerivedAddress";
    const Pubkey& token = program(kTokenProgramId);
    const Pubkey& ata = program(kAssociatedTokenProgramId);
    Bytes buf;
    // Three seeds plus the program id are 32 × 4 bytes, followed by one bump byte and the marker.
    buf.reserve(32 * 4 + 1 + kMarker.size());
    buf.insert(buf.end(), owner.begin(), owner.end());
    buf.insert(buf.end(), token.begin(), token.end());
    buf.insert(buf.end(), mint.begin(), mint.end());
    // The bump's offset is kept so each attempt overwrites only that byte instead of rebuilding
    // the buffer.
    const std::size_t bump_at = buf.size();
    buf.push_back(0);
    buf.insert(buf.end(), ata.begin(), ata.end());
    buf.insert(buf.end(), kMarker.begin(), kMarker.end());
    for (int bump = 255; bump >= 0; --bump) {
        buf[bump_at] = static_cast<std::uint8_t>(bump);
        Pubkey h = crypto::sha256(buf);
        if (!is_on_curve(h)) return h;
    }
    // Reached only if all 256 hashes decompress; a value-initialised Pubkey is returned then.
    return Pubkey{};
}

Result<Pubkey> pubkey_from_base58(std::string_view text) {
    // 32 bytes take at most 44 characters; anything longer is refused before
    // the (quadratic) decoding.
    auto trimmed = trim_white_space(text);
    if (trimmed.size() > 44)
        return error::fail(plain("invalid base58 address: " + std::to_string(trimmed.size()) +
                                 " characters, an address has at most 44"));
    auto raw = crypto::bs58::decode(trimmed).into_vec();
    if (!raw) return error::fail(plain("invalid base58 address: " + raw.error().display()));
    // Text decoding to any other length, such as a 64-byte key, is refused; this message quotes
    // the untrimmed input.
    if (raw->size() != 32)
        return error::fail(error::err("invalid Solana address '" + std::string(text) + "': expected 32 bytes, got " +
                                      std::to_string(raw->size())));
    Pubkey k;
    std::copy(raw->begin(), raw->end(), k.begin());
    return k;
}

// Any failure of pubkey_from_base58, the length limits included, makes the text invalid.
bool is_valid_address(std::string_view text) { return pubkey_from_base58(text).has_value(); }

std::string pubkey_to_base58(const Pubkey& key) { return crypto::base58_encode(key); }

// ---- amounts -------------------------------------------------------------------

Result<std::uint64_t> amount_to_raw(std::string_view amount, std::uint8_t decimals) {
    const std::string_view t = trim_white_space(amount);
    if (t.empty()) return error::fail(error::err("empty amount"));
    // Two or more points fail here, before the character check, and so get the shorter message.
    if (std::count(t.begin(), t.end(), '.') > 1) return error::fail(error::err("invalid amount: " + std::string(t)));
    // Only digits and the one point; nothing else, also not past the token's decimals.
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return error::fail(
            plain("invalid amount '" + std::string(t) + "': only digits and at most one decimal point are allowed"));
    const auto dot = t.find('.');
    const std::string_view whole_text = t.substr(0, dot);
    // With no point the fraction is empty and becomes all zeros after the resize.
    std::string frac(dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1));
    frac.resize(decimals, '0');  // cut to `decimals` digits, or fill with zeros
    // With decimals 6, "1.5" gives whole 1 and fraction 500000; digits past the sixth are dropped,
    // not rounded.
    std::uint64_t whole = 0, fraction = 0;
    if (!parse_u64(whole_text, whole) || !parse_u64(frac, fraction))
        return error::fail(plain("invalid amount '" + std::string(t) + "': number too large to fit in target type"));
    // scale becomes 10^decimals; from 20 decimals on it no longer fits in 64 bits, which is only
    // accepted with a zero whole part.
    std::uint64_t scale = 1;
    bool scale_overflow = false;
    for (unsigned i = 0; i < decimals && !scale_overflow; ++i)
        scale_overflow = __builtin_mul_overflow(scale, 10u, &scale);
    std::uint64_t result = 0;
    // With decimals 9, "18446744074" overflows when multiplied by 10^9 and fails as too large; the
    // fraction can still overflow when added.
    if ((scale_overflow && whole != 0) || __builtin_mul_overflow(whole, scale_overflow ? 0 : scale, &result) ||
        __builtin_add_overflow(result, fraction, &result))
        return error::fail(error::err("amount too large"));
    return result;
}

// Formatting reuses the EVM amount helper with the same decimals.
std::string raw_to_amount(std::uint64_t raw, std::uint8_t decimals) { return evm::u128_to_amount(raw, decimals); }

}  // namespace quorral_utils::solana
