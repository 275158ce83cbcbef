// BIP-39 phrases over the English word list compiled into the library.
#include <openssl/evp.h>
#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "quorral_utils/core/text.hpp"
#include "quorral_utils/crypto/crypto.hpp"

namespace quorral_utils::crypto {

namespace detail {
// The embedded English word list as raw bytes and its length, one word per line. It is checked by
// hash before any word is taken from it.
extern const unsigned char bip39_english_text[];
extern const std::size_t bip39_english_text_size;
}  // namespace detail

namespace {

// SHA-256 of the standard English list (2048 words, one per line).
constexpr std::string_view kWordListSha256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";
// 2048 words means each word index fits exactly 11 bits (2^11 = 2048). That is why phrases are
// read and written 11 bits per word.
constexpr std::size_t kWordCount = 2048;

KrelError plain(std::string msg) { return KrelError::from_message(std::move(msg)); }

// Holds either the split words or the reason they cannot be used. The views point into the
// embedded text, which lives for the whole program, so they never dangle.
struct WordList {
    std::vector<std::string_view> words;
    std::optional<KrelError> problem;
};

// Checks the SHA-256 of the raw bytes before splitting, so a damaged list is rejected first. It
// then requires exactly 2048 sorted words, because parse_phrase finds words by binary search and
// mnemonic_from_entropy indexes them directly.
WordList load_word_list() {
    WordList wl;
    const auto* data = detail::bip39_english_text;
    const std::size_t size = detail::bip39_english_text_size;
    if (to_hex(sha256(ByteView(data, size))) != kWordListSha256) {
        wl.problem = plain("BIP-39 word list is damaged (SHA-256 mismatch)");
        return wl;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Splits on '\n' only. A last line without a newline is still taken, and a trailing newline
    // adds no empty word because the loop stops once text is empty. For example, "a\nb\n" gives
    // "a" and "b".
    while (!text.empty()) {
        auto nl = text.find('\n');
        wl.words.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    if (wl.words.size() != kWordCount || !std::is_sorted(wl.words.begin(), wl.words.end()))
        wl.problem = plain("BIP-39 word list is damaged (wrong shape)");
    return wl;
}

// Unicode NFKD into wiping memory. Decomposes into our own code-point buffer so
// that no copy of the phrase is left in memory we cannot wipe.
Result<SecretString> nfkd(std::string_view text) {
    const auto opts = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);
    const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto len = static_cast<utf8proc_ssize_t>(text.size());
    // Every code point takes at least one input byte, so size()+4 slots usually hold the
    // decomposition. When they do not, utf8proc_decompose returns the count it needs instead of
    // writing.
    std::vector<utf8proc_int32_t, ZeroingAllocator<utf8proc_int32_t>> buf(text.size() + 4);
    utf8proc_ssize_t n = utf8proc_decompose(in, len, buf.data(), static_cast<utf8proc_ssize_t>(buf.size()), opts);
    // When the first pass needed more room, the buffer grows to exactly n and the text is
    // decomposed again. A negative n is an error code, checked just below.
    if (n > static_cast<utf8proc_ssize_t>(buf.size())) {
        buf.resize(static_cast<std::size_t>(n));
        n = utf8proc_decompose(in, len, buf.data(), n, opts);
    }
    if (n < 0) return error::fail(plain(utf8proc_errmsg(n)));
    // Re-encodes in place: each code point takes at most the 4 bytes it occupies.
    utf8proc_ssize_t bytes = utf8proc_reencode(buf.data(), n, opts);
    if (bytes < 0) return error::fail(plain(utf8proc_errmsg(bytes)));
    // buf uses ZeroingAllocator, so the code points and re-encoded bytes are wiped when it goes
    // out of scope here.
    return SecretString(std::string_view(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(bytes)));
}

// Unicode White_Space as the split separator (after NFKD most forms are plain blanks).
bool is_space_at(std::string_view s, std::size_t i, std::size_t& width) {
    // width takes the decoded sequence length, so a multi-byte blank is stepped over whole rather
    // than byte by byte.
    auto d = text::decode_at(s, i);
    width = d.length;
    return d.valid && text::is_white_space(d.code_point);
}

// Returns views into s. Runs of blanks, and leading or trailing blanks, give no empty words: "
// abandon  ability " gives ["abandon", "ability"].
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> out;
    // The starting width is never used, because is_space_at sets it before every step.
    std::size_t i = 0, start = 0, width = 1;
    bool in_word = false;
    while (i < s.size()) {
        if (is_space_at(s, i, width)) {
            if (in_word) out.push_back(s.substr(start, i - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = i;
        }
        i += width;
    }
    if (in_word) out.push_back(s.substr(start));
    return out;
}

// A checked phrase: its NFKD words joined by single blanks (the PBKDF2 password).
struct ParsedPhrase {
    // Extra or unusual blanks in the input collapse to single spaces here, so differently spaced
    // copies of one phrase yield the same seed.
    SecretString normalized;
};

Result<ParsedPhrase> parse_phrase(std::string_view phrase) {
    auto words_list = QU_TRY(bip39_english_words());
    auto invalid = [](std::string why) { return error::fail(plain("invalid seed phrase: " + why)); };
    auto norm = nfkd(phrase);
    if (!norm) return invalid(*norm.error().message);
    auto words = split_words(norm->view());
    const std::size_t count = words.size();
    // Each 3 words add 33 bits: 32 of entropy and 1 of checksum. So only 12, 15, 18, 21 and 24
    // words are accepted.
    if (count < 12 || count > 24 || count % 3 != 0)
        return invalid("mnemonic has an invalid word count: " + std::to_string(count) +
                       ". Word count must be 12, 15, 18, 21, or 24");
    // Entropy plus checksum bits, 11 per word.
    std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>> bits(count * 11);
    ParsedPhrase out;
    for (std::size_t w = 0; w < count; ++w) {
        // Binary search relies on the sorted order checked in load_word_list. The match is
        // byte-exact, so case matters. The word position in the error is zero-based.
        auto it = std::lower_bound(words_list.begin(), words_list.end(), words[w]);
        if (it == words_list.end() || *it != words[w])
            return invalid("mnemonic contains an unknown word (word " + std::to_string(w) + ")");
        const auto idx = static_cast<std::size_t>(it - words_list.begin());
        // Stores the index most significant bit first: index 3 becomes 00000000011.
        for (std::size_t b = 0; b < 11; ++b) bits[w * 11 + b] = (idx >> (10 - b)) & 1;
        if (w) out.normalized.push_back(' ');
        out.normalized.append(words[w]);
    }
    // For 12 words: 132 * 32 / 33 = 128 entropy bits and 4 checksum bits. For 24 words: 264 bits
    // give 256 and 8.
    const std::size_t ent_bits = count * 11 * 32 / 33;
    SecretBytes entropy(ent_bits / 8);
    for (std::size_t i = 0; i < ent_bits; ++i) entropy[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
    Hash32 h = sha256(view(entropy));
    bool checksum_ok = true;
    // Compares the first count/3 bits of SHA-256(entropy) with the trailing checksum bits. Every
    // bit is compared, with no early exit.
    for (std::size_t i = 0; i < count * 11 - ent_bits; ++i)
        checksum_ok &= ((h[i / 8] >> (7 - i % 8)) & 1) == bits[ent_bits + i];
    wipe(h.data(), h.size());
    if (!checksum_ok) return invalid("mnemonic has an invalid checksum");
    return out;
}

}  // namespace

Result<std::span<const std::string_view>> bip39_english_words() {
    // Loaded once on first call. If the list is damaged, every call returns the same stored error.
    static const WordList list = load_word_list();
    if (list.problem) return error::fail(*list.problem);
    return std::span<const std::string_view>(list.words);
}

Result<SecretString> mnemonic_from_entropy(ByteView entropy) {
    auto words = QU_TRY(bip39_english_words());
    const std::size_t n = entropy.size();
    // 16 to 32 bytes in steps of 4 give 12 to 24 words.
    if (n < 16 || n > 32 || n % 4 != 0)
        return error::fail(plain("invalid entropy length: " + std::to_string(n * 8) + " bits"));
    Hash32 h = sha256(entropy);
    // One checksum bit per 4 bytes of entropy: 16 bytes give 128 + 4 = 132 bits, which is 12
    // words.
    const std::size_t total_bits = n * 8 + n / 4;
    auto bit = [&](std::size_t i) -> unsigned {
        // Bits below n*8 come from the entropy; the remaining ones come from the start of the
        // SHA-256 checksum.
        return i < n * 8 ? (entropy[i / 8] >> (7 - i % 8)) & 1 : (h[(i - n * 8) / 8] >> (7 - (i - n * 8) % 8)) & 1;
    };
    SecretString phrase;
    phrase.reserve(total_bits / 11 * 9);
    for (std::size_t w = 0; w < total_bits / 11; ++w) {
        unsigned idx = 0;
        for (std::size_t b = 0; b < 11; ++b) idx = (idx << 1) | bit(w * 11 + b);
        if (w) phrase.push_back(' ');
        phrase.append(words[idx]);
    }
    wipe(h.data(), h.size());
    return phrase;
}

Result<SecretString> generate_mnemonic() {
    // 16 bytes of entropy produce a 12-word phrase.
    SecretBytes entropy(16);
    if (auto r = random_bytes(entropy); !r)
        return error::fail(plain("could not generate mnemonic: " + *r.error().message));
    auto phrase = mnemonic_from_entropy(view(entropy));
    if (!phrase) return error::fail(plain("could not generate mnemonic: " + *phrase.error().message));
    return phrase;
}

Status validate_mnemonic(std::string_view phrase) {
    // Runs the full parse, including the word lookup and the checksum, and discards the normalised
    // phrase.
    QU_TRY(parse_phrase(phrase));
    return {};
}

Result<SecretBytes> mnemonic_to_seed_with_passphrase(std::string_view phrase, std::string_view passphrase) {
    ParsedPhrase parsed = QU_TRY(parse_phrase(phrase));
    auto norm_pass = nfkd(passphrase);
    if (!norm_pass) return error::fail(plain("invalid BIP-39 passphrase: " + *norm_pass.error().message));
    // The PBKDF2 salt is "mnemonic" followed by the NFKD passphrase. Hashing runs 2048 rounds of
    // HMAC-SHA512 into a 64-byte seed.
    SecretString salt("mnemonic");
    salt.append(norm_pass->view());
    SecretBytes seed(64);
    const auto pw = parsed.normalized.view();
    if (PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), salt.bytes().data(), static_cast<int>(salt.size()),
                          2048, EVP_sha512(), static_cast<int>(seed.size()), seed.data()) != 1)
        return error::fail(plain("PBKDF2 failed"));
    return seed;
}

// With an empty passphrase the salt is exactly "mnemonic".
Result<SecretBytes> mnemonic_to_seed(std::string_view phrase) { return mnemonic_to_seed_with_passphrase(phrase, ""); }

}  // namespace quorral_utils::crypto
