// Key material of the wallet: the encrypted seed file, BIP-39 phrases, BIP-32
// (secp256k1) and SLIP-10 (Ed25519) derivation, EVM addresses, signatures and
// the Base58 codec.
//
// Everything secret (passphrase-derived keys, phrases, seeds, private keys and
// derivation intermediates) lives in containers that zero their memory before
// it is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorral_utils/core/error.hpp"
#include "quorral_utils/core/secret.hpp"

namespace quorral_utils::crypto {

using error::KrelError;
using error::Result;
using error::Status;

using ByteView = std::span<const std::uint8_t>;

// The wiping containers (quorral_utils/core/secret.hpp), under the names the wallet code uses.
using secret::secret_bytes;
using secret::SecretBytes;
using secret::SecretString;
using secret::view;
using secret::wipe;
using secret::ZeroingAllocator;

inline ByteView as_bytes(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// ---- hashes ----------------------------------------------------------------
using Hash32 = std::array<std::uint8_t, 32>;
Hash32 sha256(ByteView data);
// Keccak-256 as Ethereum uses it (not SHA3-256).
Hash32 keccak256(ByteView data);

// ---- seed encryption (Argon2id + AES-256-GCM) -----------------------------
Result<SecretBytes> derive_key(ByteView passphrase, ByteView salt);

struct EncryptedBlob {
    std::string salt;                      // 22-character PHC salt text, used as its ASCII bytes
    std::vector<std::uint8_t> nonce;       // 12 bytes
    std::vector<std::uint8_t> ciphertext;  // encrypted bytes followed by the 16-byte tag
};

Result<EncryptedBlob> encrypt_data(ByteView plaintext, ByteView passphrase);
Result<SecretBytes> decrypt_data(ByteView ciphertext, ByteView passphrase, ByteView salt, ByteView nonce);

// The record of `seed.json`.
struct EncryptedSeed {
    std::string salt;
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> ciphertext;

    static Result<EncryptedSeed> encrypt(std::string_view phrase, std::string_view passphrase);
    Result<SecretString> decrypt(std::string_view passphrase) const;
    // Pretty JSON, replaced atomically, created with mode 0600.
    Status save(const std::string& path) const;
    static Result<EncryptedSeed> load(const std::string& path);
};

// ---- BIP-39 ------------------------------------------------------------------
// The English word list (2048 words), checked against its SHA-256 on first use.
Result<std::span<const std::string_view>> bip39_english_words();

Result<SecretString> generate_mnemonic();
// Same, from given entropy (16, 20, 24, 28 or 32 bytes).
Result<SecretString> mnemonic_from_entropy(ByteView entropy);
Status validate_mnemonic(std::string_view phrase);
// The 64-byte seed, with the empty BIP-39 passphrase.
Result<SecretBytes> mnemonic_to_seed(std::string_view phrase);
// With an explicit BIP-39 passphrase (the wallet always uses the empty one).
Result<SecretBytes> mnemonic_to_seed_with_passphrase(std::string_view phrase, std::string_view passphrase);

// ---- secp256k1 ---------------------------------------------------------------
// A valid secp256k1 secret key (non-zero, below the group order).
class SigningKey {
public:
    // Error text is the key library's reason alone; callers add their context.
    static Result<SigningKey> from_bytes(ByteView key);
    ByteView bytes() const { return view(key_); }
    std::array<std::uint8_t, 33> public_key_compressed() const;
    std::array<std::uint8_t, 65> public_key_uncompressed() const;

private:
    SecretBytes key_;
};

// A recoverable ECDSA signature, normalised to low s.
struct RecoverableSignature {
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
    std::uint8_t recovery_id = 0;  // 0 or 1
};

// Signs a 32-byte digest as it is (RFC 6979 nonce, no extra entropy, low s).
// Errors: "invalid private key: {reason}", "signing failed: {reason}".
Result<RecoverableSignature> sign_digest_secp256k1(const Hash32& digest, ByteView private_key);

// Keccak-256 of 0x19 "Ethereum Signed Message:\n" {byte length} {message}.
Hash32 eip191_hash(std::string_view message);
// The 65 bytes r || s || v of the EIP-191 personal-message signature, v = 27 + recovery id.
Result<std::array<std::uint8_t, 65>> sign_eip191(std::string_view message, ByteView private_key);

// ---- HD derivation ------------------------------------------------------------
struct EvmKey {
    SecretBytes private_key;  // 32 bytes, big-endian scalar
    std::string address;      // "0x" + 40 lower-case hex digits
};
struct SolanaKey {
    SecretBytes secret_key;  // 32-byte Ed25519 secret seed
    std::string address;     // Base58 of the public key
};

// A derived node: 32-byte key and 32-byte chain code.
struct ExtendedKey {
    SecretBytes key;
    SecretBytes chain_code;
};
constexpr std::uint32_t kHardened = 0x80000000u;
// BIP-32 on secp256k1 along `path` (elements with the top bit set are hardened).
Result<ExtendedKey> bip32_derive_path(ByteView seed, std::span<const std::uint32_t> path);
// SLIP-10 on Ed25519 along `path`; every element is taken as hardened.
ExtendedKey slip10_ed25519_derive_path(ByteView seed, std::span<const std::uint32_t> path);

// BIP-32 along m/44'/60'/0'/0/index (an index with its top bit set is hardened).
Result<EvmKey> derive_evm_key_at_index(ByteView seed, std::uint32_t index);
std::string evm_address_from_signing_key(const SigningKey& key);
// SLIP-10 Ed25519 along m/44'/501'/index'/0'.
SolanaKey derive_solana_key_at_index(ByteView seed, std::uint32_t index);

// ---- Ed25519 -----------------------------------------------------------------
using Signature64 = std::array<std::uint8_t, 64>;
// The first 32 bytes of `secret` are the Ed25519 secret seed (a 64-byte key pair is accepted).
// Error (with the location of the check): "invalid Solana private key for signing".
Result<Signature64> sign_solana(ByteView message, ByteView secret);
Result<Signature64> sign_solana_message(ByteView message, ByteView secret);
// The Ed25519 public key of a 32-byte secret seed.
std::array<std::uint8_t, 32> ed25519_public_key(ByteView secret_seed);
bool verify_ed25519(ByteView message, const Signature64& sig, ByteView public_key);

std::string solana_link_message(std::string_view address);

// ---- Base58 --------------------------------------------------------------------
namespace bs58 {
struct Encoder {
    ByteView input;
    std::string into_string() const;
};
struct Decoder {
    std::string_view input;
    Result<std::vector<std::uint8_t>> into_vec() const;
};
inline Encoder encode(ByteView b) { return Encoder{b}; }
inline Decoder decode(std::string_view s) { return Decoder{s}; }
}  // namespace bs58

std::string base58_encode(ByteView bytes);

// ---- small helpers ----------------------------------------------------------------
// Lower-case hex without prefix.
std::string to_hex(ByteView bytes);
// Cryptographic random bytes from the operating system's source.
Status random_bytes(std::span<std::uint8_t> out);
// A random (version 4) UUID, lower-case, in its 8-4-4-4-12 form.
std::string uuid_v4();

}  // namespace quorral_utils::crypto
