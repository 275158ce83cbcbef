// Key derivation (BIP-32 on secp256k1, SLIP-10 on Ed25519), EVM addresses,
// secp256k1 and Ed25519 signatures.
#include <cryptopp/keccak.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "quorral_utils/crypto/crypto.hpp"

namespace quorral_utils::crypto {

namespace {

KrelError plain(std::string msg) { return KrelError::from_message(std::move(msg)); }

// sodium_init runs once per process, on the first call. It is called before each libsodium key or
// signature operation below.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

// One context for the process: created and randomised once, then only read,
// which libsecp256k1 allows from any thread.
const secp256k1_context* secp() {
    static const secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        unsigned char seed[32];
        // Blinding only hardens against side channels; a context without it still signs correctly.
        if (random_bytes(seed) && !secp256k1_context_randomize(c, seed)) wipe(seed, sizeof seed);
        wipe(seed, sizeof seed);
        return c;
    }();
    return ctx;
}

// secp256k1 group order n, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                                 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// x mod n for a 256-bit x: since x < 2n one subtraction is enough.
void reduce_mod_order(std::uint8_t* x) {
    // On two big-endian 32-byte arrays, lexicographic order is numeric order, so x >= n triggers
    // the single subtraction.
    if (!std::lexicographical_compare(x, x + 32, kOrder.begin(), kOrder.end())) {
        int borrow = 0;
        for (int i = 31; i >= 0; --i) {
            // Subtracts byte by byte from the least significant end, carrying a borrow. For
            // example, 0x00 - 0x41 gives 0xBF and borrow 1.
            int d = x[i] - kOrder[static_cast<std::size_t>(i)] - borrow;
            borrow = d < 0;
            x[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
        }
    }
}

// HMAC-SHA512 into a wiping 64-byte buffer: first half key, second half chain
// code. libsodium's streaming HMAC takes keys of any length and needs no
// algorithm look-up per call; its state is wiped afterwards.
SecretBytes hmac_sha512(ByteView key, ByteView data) {
    // The output is 64 bytes (crypto_auth_hmacsha512_BYTES), the length the BIP-32 and SLIP-10
    // split into key and chain code needs.
    SecretBytes out(crypto_auth_hmacsha512_BYTES);
    crypto_auth_hmacsha512_state st;
    crypto_auth_hmacsha512_init(&st, key.data(), key.size());
    crypto_auth_hmacsha512_update(&st, data.data(), data.size());
    crypto_auth_hmacsha512_final(&st, out.data());
    wipe(&st, sizeof st);
    return out;
}

// Big-endian, as the derivation data needs: 0x8000002C becomes 80 00 00 2C.
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

// ---- hashes ----------------------------------------------------------------------------

Hash32 keccak256(ByteView data) {
    Hash32 out{};
    CryptoPP::Keccak_256 h;
    h.Update(data.data(), data.size());
    h.Final(out.data());
    return out;
}

Hash32 eip191_hash(std::string_view message) {
    // The literal is split after "\x19" so the hex escape does not swallow the 'E' that follows.
    // For "hi", the hashed text is the prefix, then "2", then "hi".
    std::string prefixed =
        "\x19"
        "Ethereum Signed Message:\n" +
        std::to_string(message.size());
    prefixed.append(message);
    return keccak256(as_bytes(prefixed));
}

// ---- secp256k1 -------------------------------------------------------------------------

Result<SigningKey> SigningKey::from_bytes(ByteView key) {
    // Rejects any length other than 32, and scalars that are zero or not below n.
    if (key.size() != 32) return error::fail(plain("secret key must be 32 bytes, got " + std::to_string(key.size())));
    if (!secp256k1_ec_seckey_verify(secp(), key.data()))
        return error::fail(plain("secret key is zero or not below the curve order"));
    SigningKey k;
    k.key_ = secret_bytes(key);
    return k;
}

std::array<std::uint8_t, 33> SigningKey::public_key_compressed() const {
    secp256k1_pubkey pk;
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    // If the point cannot be created, the 33-byte array is returned all zero.
    if (secp256k1_ec_pubkey_create(secp(), &pk, key_.data()))
        secp256k1_ec_pubkey_serialize(secp(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
    return out;
}

std::array<std::uint8_t, 65> SigningKey::public_key_uncompressed() const {
    secp256k1_pubkey pk;
    std::array<std::uint8_t, 65> out{};
    std::size_t len = out.size();
    if (secp256k1_ec_pubkey_create(secp(), &pk, key_.data()))
        secp256k1_ec_pubkey_serialize(secp(), out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

Result<RecoverableSignature> sign_digest_secp256k1(const Hash32& digest, ByteView private_key) {
    // The key is validated again on every call through from_bytes.
    auto key = SigningKey::from_bytes(private_key);
    if (!key) return error::fail(plain("invalid private key: " + *key.error().message));
    // libsecp256k1 uses the RFC 6979 nonce by default and always yields low s,
    // with the recovery id already matching the normalised signature.
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_sign_recoverable(secp(), &sig, digest.data(), key->bytes().data(),
                                          secp256k1_nonce_function_rfc6979, nullptr))
        return error::fail(plain("signing failed: nonce generation failed"));
    std::uint8_t compact[64];
    int recid = -1;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(secp(), compact, &recid, &sig);
    // Only 0 or 1 is accepted, so v below can only be 27 or 28.
    if (recid < 0 || recid > 1) return error::fail(plain("signing failed: no usable recovery id"));
    RecoverableSignature out;
    std::copy(compact, compact + 32, out.r.begin());
    std::copy(compact + 32, compact + 64, out.s.begin());
    out.recovery_id = static_cast<std::uint8_t>(recid);
    return out;
}

Result<std::array<std::uint8_t, 65>> sign_eip191(std::string_view message, ByteView private_key) {
    auto sig = QU_TRY(sign_digest_secp256k1(eip191_hash(message), private_key));
    std::array<std::uint8_t, 65> out{};
    std::copy(sig.r.begin(), sig.r.end(), out.begin());
    std::copy(sig.s.begin(), sig.s.end(), out.begin() + 32);
    // The layout is r || s || v, with v = 27 + recovery id.
    out[64] = static_cast<std::uint8_t>(27 + sig.recovery_id);
    return out;
}

std::string evm_address_from_signing_key(const SigningKey& key) {
    auto pub = key.public_key_uncompressed();
    // Skips the 0x04 prefix byte and hashes only the 64 bytes of X || Y. The address is the last
    // 20 bytes of the hash, as lowercase hex.
    Hash32 h = keccak256(ByteView(pub.data() + 1, 64));
    return "0x" + to_hex(ByteView(h.data() + 12, 20));
}

// ---- HD derivation -----------------------------------------------------------------------

Result<ExtendedKey> bip32_derive_path(ByteView seed, std::span<const std::uint32_t> path) {
    static constexpr std::string_view kMasterKey = "Bitcoin seed";
    // The master node is HMAC-SHA512 keyed with the fixed text over the seed. Bytes 0 to 31 are
    // the key and 32 to 63 are the chain code.
    SecretBytes node = hmac_sha512(as_bytes(kMasterKey), seed);  // k || c
    SecretBytes data(37);
    for (std::uint32_t i : path) {
        // A hardened step hashes 0x00 || parent key || index. A normal step hashes the 33-byte
        // compressed public key || index. Both are 37 bytes.
        if (i & kHardened) {
            data.assign(37, 0);
            std::copy(node.begin(), node.begin() + 32, data.begin() + 1);
        } else {
            auto key = SigningKey::from_bytes(ByteView(node.data(), 32));
            if (!key) return error::fail(plain("invalid key during BIP-32 derivation: " + *key.error().message));
            auto pub = key->public_key_compressed();
            data.assign(pub.begin(), pub.end());
            // Grows the 33-byte public key to 37, leaving room for the 4-byte index.
            data.resize(37);
        }
        put_be32(data.data() + 33, i);
        // Keyed with the parent chain code. The first half of the result is IL and the second half
        // the child chain code.
        SecretBytes child = hmac_sha512(ByteView(node.data() + 32, 32), view(data));
        reduce_mod_order(child.data());
        // child key = IL + k (mod n), written over IL.
        if (!secp256k1_ec_seckey_tweak_add(secp(), child.data(), node.data()))
            return error::fail(plain("invalid key during BIP-32 derivation: tweak out of range"));
        // node becomes child key || child chain code for the next index.
        node = std::move(child);
    }
    return ExtendedKey{SecretBytes(node.begin(), node.begin() + 32), SecretBytes(node.begin() + 32, node.end())};
}

// Every index is forced hardened with kHardened, so each step hashes 0x00 || parent key || index.
// IL is used directly, with no reduction or addition.
ExtendedKey slip10_ed25519_derive_path(ByteView seed, std::span<const std::uint32_t> path) {
    static constexpr std::string_view kMasterKey = "ed25519 seed";
    SecretBytes node = hmac_sha512(as_bytes(kMasterKey), seed);
    SecretBytes data(37);
    for (std::uint32_t i : path) {
        data[0] = 0;
        std::copy(node.begin(), node.begin() + 32, data.begin() + 1);
        put_be32(data.data() + 33, i | kHardened);
        node = hmac_sha512(ByteView(node.data() + 32, 32), view(data));
    }
    return ExtendedKey{SecretBytes(node.begin(), node.begin() + 32), SecretBytes(node.begin() + 32, node.end())};
}

Result<EvmKey> derive_evm_key_at_index(ByteView seed, std::uint32_t index) {
    // Path m/44'/60'/0'/0/index. The last two steps are normal derivation.
    const std::uint32_t path[] = {44 | kHardened, 60 | kHardened, 0 | kHardened, 0, index};
    ExtendedKey node = QU_TRY(bip32_derive_path(seed, path));
    auto key = SigningKey::from_bytes(view(node.key));
    if (!key) return error::fail(plain("could not derive signing key from BIP-32 child: " + *key.error().message));
    return EvmKey{std::move(node.key), evm_address_from_signing_key(*key)};
}

SolanaKey derive_solana_key_at_index(ByteView seed, std::uint32_t index) {
    // SLIP-10 makes all four steps hardened: 44'/501'/index'/0'.
    const std::uint32_t path[] = {44, 501, index, 0};
    ExtendedKey node = slip10_ed25519_derive_path(seed, path);
    auto pub = ed25519_public_key(view(node.key));
    return SolanaKey{std::move(node.key), base58_encode(pub)};
}

// ---- Ed25519 -------------------------------------------------------------------------------

std::array<std::uint8_t, 32> ed25519_public_key(ByteView secret_seed) {
    // Reads the first 32 bytes of secret_seed as the Ed25519 seed. The expanded secret key is
    // discarded.
    ensure_sodium();
    std::array<std::uint8_t, 32> pk{};
    SecretBytes sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret_seed.data());
    return pk;
}

Result<Signature64> sign_solana(ByteView message, ByteView secret) {
    // Anything of 32 bytes or more is accepted. Only the first 32 are used as the seed, so a
    // 64-byte seed || public key also signs.
    if (secret.size() < 32) return error::fail(error::err("invalid Solana private key for signing"));
    ensure_sodium();
    std::array<std::uint8_t, 32> pk{};
    SecretBytes sk(crypto_sign_SECRETKEYBYTES);  // seed || public key, libsodium's layout
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    Signature64 sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    return sig;
}

Result<Signature64> sign_solana_message(ByteView message, ByteView secret) { return sign_solana(message, secret); }

bool verify_ed25519(ByteView message, const Signature64& sig, ByteView public_key) {
    // Any public key that is not exactly 32 bytes is rejected before libsodium is called.
    if (public_key.size() != 32) return false;
    ensure_sodium();
    return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), public_key.data()) == 0;
}

std::string solana_link_message(std::string_view address) {
    std::string out = "vantelle-solana-link:";
    // Lowercases the address byte by byte and puts it after the fixed prefix.
    for (char c : address) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace quorral_utils::crypto
