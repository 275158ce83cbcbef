// Seed-file encryption: Argon2id key derivation and AES-256-GCM, plus the
// shared primitives of the crypto module (wiping, hashes, randomness).
#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <memory>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/crypto/seed_record.hpp"

namespace quorral_utils::crypto {

namespace {

// Argon2id cost parameters: memory in KiB, passes and lanes. Changing any of them changes every
// derived key, and existing seed files would no longer decrypt.
constexpr std::uint32_t kArgonMemoryKib = 19456;
constexpr std::uint32_t kArgonIterations = 2;
constexpr std::uint32_t kArgonParallelism = 1;
// A 32-byte AES-256 key, a 12-byte GCM nonce and a 16-byte tag. The tag is stored at the end of
// the ciphertext.
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kSaltBytes = 16;

KrelError plain(std::string msg) { return KrelError::from_message(std::move(msg)); }

// The newest OpenSSL error text, or a generic one when the queue is empty
// (a failed tag check leaves nothing there).
std::string openssl_error_text(std::string_view fallback) {
    // Takes one queued code and clears the rest, so later calls do not report stale errors.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// Frees the OpenSSL context on every return path, including the early failures.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Sets up AES-256-GCM with the key and nonce for one direction.
Result<CipherCtx> gcm_init(const SecretBytes& key, ByteView nonce, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is chosen first and the nonce length set next. Key and nonce are given last,
    // because the nonce length must be known before the nonce is loaded.
    if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return error::fail(plain("cipher init failed: " + openssl_error_text("cipher set-up error")));
    return ctx;
}

}  // namespace

// Lowercase, two characters per byte: {0x0A, 0xFF} gives "0aff".
std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

Status random_bytes(std::span<std::uint8_t> out) {
    // An empty span succeeds without calling RAND_bytes.
    if (out.empty()) return {};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        return error::fail(plain("operating system random source failed: " + openssl_error_text("RAND_bytes failed")));
    return {};
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    RAND_bytes(b.data(), static_cast<int>(b.size()));
    // Sets the version and variant bits, then formats 8-4-4-4-12 hex digits.
    b[6] = (b[6] & 0x0f) | 0x40;  // version 4
    b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
    const std::string hex = to_hex(ByteView(b.data(), b.size()));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

Hash32 sha256(ByteView data) {
    Hash32 out{};
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Result<SecretBytes> derive_key(ByteView passphrase, ByteView salt) {
    SecretBytes key(kKeyLen);
    // Argon2id version 0x13 with no secret or associated data. The output length is kKeyLen.
    int rc = argon2_hash(kArgonIterations, kArgonMemoryKib, kArgonParallelism, passphrase.data(), passphrase.size(),
                         salt.data(), salt.size(), key.data(), key.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) return error::fail(plain(std::string("key derivation failed: ") + argon2_error_message(rc)));
    return key;
}

Result<EncryptedBlob> encrypt_data(ByteView plaintext, ByteView passphrase) {
    std::array<std::uint8_t, kSaltBytes> raw_salt{};
    QU_TRY_VOID(random_bytes(raw_salt));
    // The PHC salt text: unpadded standard Base64 of the 16 random bytes.
    char salt_text[sodium_base64_ENCODED_LEN(kSaltBytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(salt_text, sizeof salt_text, raw_salt.data(), raw_salt.size(),
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    EncryptedBlob blob;
    blob.salt = salt_text;

    // The key is derived from the Base64 salt text, not the raw bytes. decrypt passes the stored
    // text the same way, so the two sides match.
    SecretBytes key = QU_TRY(derive_key(passphrase, as_bytes(blob.salt)));
    blob.nonce.resize(kNonceLen);
    QU_TRY_VOID(random_bytes(blob.nonce));
    CipherCtx ctx = QU_TRY(gcm_init(key, blob.nonce, true));

    // Layout: ciphertext the same length as the plaintext, then the 16-byte tag at offset
    // plaintext.size().
    blob.ciphertext.resize(plaintext.size() + kTagLen);
    int len = 0, fin = 0;
    if (EVP_EncryptUpdate(ctx.get(), blob.ciphertext.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), blob.ciphertext.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, blob.ciphertext.data() + plaintext.size()) != 1)
        return error::fail(plain("encryption failed: " + openssl_error_text("encryption error")));
    return blob;
}

Result<SecretBytes> decrypt_data(ByteView ciphertext, ByteView passphrase, ByteView salt, ByteView nonce) {
    SecretBytes key = QU_TRY(derive_key(passphrase, salt));
    // GCM would take another nonce length, but the file format fixes it at 12;
    // anything else is a damaged file.
    if (nonce.size() != kNonceLen)
        return error::fail(plain("decryption failed (wrong passphrase?): nonce must be 12 bytes, got " +
                                 std::to_string(nonce.size())));
    CipherCtx ctx = QU_TRY(gcm_init(key, nonce, false));
    const auto failed = [] {
        return error::fail(plain("decryption failed (wrong passphrase?): " + openssl_error_text("aead::Error")));
    };
    // Input shorter than 16 bytes cannot hold a tag, so it fails like a wrong passphrase.
    if (ciphertext.size() < kTagLen) return failed();
    const std::size_t body = ciphertext.size() - kTagLen;
    SecretBytes out(body);
    std::array<std::uint8_t, kTagLen> tag{};
    std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), ciphertext.end(), tag.begin());
    int len = 0, fin = 0;
    // With an empty body, out.data() may not point anywhere usable. The small stack buffer gives
    // OpenSSL a valid output pointer.
    std::uint8_t scratch[16];
    if (EVP_DecryptUpdate(ctx.get(), body ? out.data() : scratch, &len, ciphertext.data(), static_cast<int>(body)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), body ? out.data() + len : scratch, &fin) != 1)
        return failed();  // `out` is wiped by its allocator
    return out;
}

Result<EncryptedSeed> EncryptedSeed::encrypt(std::string_view phrase, std::string_view passphrase) {
    EncryptedBlob blob = QU_TRY(encrypt_data(as_bytes(phrase), as_bytes(passphrase)));
    return EncryptedSeed{std::move(blob.salt), std::move(blob.nonce), std::move(blob.ciphertext)};
}

Result<SecretString> EncryptedSeed::decrypt(std::string_view passphrase) const {
    SecretBytes plaintext = QU_TRY(decrypt_data(ciphertext, as_bytes(passphrase), as_bytes(salt), nonce));
    std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    // Decrypted bytes that are not valid UTF-8 are refused even though the tag matched.
    if (!fs::is_valid_utf8(text))
        return error::fail(plain("decrypted seed is not valid UTF-8: invalid utf-8 sequence"));
    return SecretString(text);
}

Status EncryptedSeed::save(const std::string& path) const {
    // Written with FileMode::Secret, through the JSON record in seed_record.hpp.
    return json::write_json_to_file(path, *this, fs::FileMode::Secret);
}

Result<EncryptedSeed> EncryptedSeed::load(const std::string& path) {
    return json::read_json_from_file<EncryptedSeed>(path);
}

}  // namespace quorral_utils::crypto
