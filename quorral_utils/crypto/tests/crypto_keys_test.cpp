// Mnemonics, HD derivation, signatures and Base58 against public vectors and
// vectors produced by reference libraries (testing/vectors).
#include <gtest/gtest.h>

#include <filesystem>

#include "quorral_utils/crypto/crypto.hpp"
#include "test_support.hpp"

namespace crypto = quorral_utils::crypto;
using qu_test::fixture;
using qu_test::hex;
using qu_test::unhex;

namespace {

// Turns a path such as "m/44'/60'/0'/0/1" into [44|kHardened, 60|kHardened, 0|kHardened, 0, 1].
// substr(1) drops the "m", so the first piece is empty and skipped, and a trailing apostrophe sets
// the hardened bit. A bare "m" gives an empty list, which is the root. std::stoul throws on a
// piece that is not a number, so the test fails with an exception rather than an error value.
std::vector<std::uint32_t> parse_path(const std::string& p) {
    std::vector<std::uint32_t> out;
    std::stringstream ss(p.substr(1));
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        bool hard = part.back() == '\'';
        std::uint32_t v = static_cast<std::uint32_t>(std::stoul(hard ? part.substr(0, part.size() - 1) : part));
        out.push_back(hard ? (v | crypto::kHardened) : v);
    }
    return out;
}

// The twelve-word phrase whose seed is the first entry of hd_keys.json. Tests below use it as the
// baseline for the whitespace and hardened-index checks.
const char* kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

}  // namespace

TEST(Bip39Test, WordListIsTheStandardOne) {
    auto words = crypto::bip39_english_words();
    ASSERT_TRUE(words) << words.error();
    ASSERT_EQ(words->size(), 2048u);
    EXPECT_EQ((*words)[0], "abandon");
    EXPECT_EQ((*words)[2047], "zoo");
}

// Each case is checked three ways: entropy to phrase, validation of the phrase, and phrase plus
// the file's shared passphrase to the seed, compared as hex.
TEST(Bip39Test, TrezorVectors) {
    auto v = fixture("bip39.json");
    const std::string pass = v["passphrase"];
    for (const auto& c : v["cases"]) {
        const std::string phrase = c["phrase"];
        auto generated = crypto::mnemonic_from_entropy(unhex(c["entropy"].get<std::string>()));
        ASSERT_TRUE(generated) << generated.error();
        EXPECT_EQ(generated->view(), phrase);
        EXPECT_TRUE(crypto::validate_mnemonic(phrase)) << phrase;
        auto seed = crypto::mnemonic_to_seed_with_passphrase(phrase, pass);
        ASSERT_TRUE(seed) << seed.error();
        EXPECT_EQ(hex(*seed), c["seed"].get<std::string>()) << phrase;
    }
}

// Two calls must give different phrases, so fresh entropy is drawn on each call. Each phrase must
// have exactly 12 words, no double space and a valid checksum.
TEST(Bip39Test, GeneratesValidTwelveWordPhrases) {
    auto a = crypto::generate_mnemonic();
    auto b = crypto::generate_mnemonic();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->view(), b->view());
    std::istringstream ss{std::string(a->view())};
    std::string w;
    int n = 0;
    while (ss >> w) ++n;
    EXPECT_EQ(n, 12);
    EXPECT_EQ(a->view().find("  "), std::string_view::npos);
    EXPECT_TRUE(crypto::validate_mnemonic(a->view()));
}

TEST(Bip39Test, WhiteSpaceBetweenWordsDoesNotChangeTheSeed) {
    auto plain = crypto::mnemonic_to_seed(kAbandon);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hex(*plain), fixture("hd_keys.json")[0]["seed"].get<std::string>());
    // Each separator, including the ideographic space U+3000, builds "  abandon", ten more
    // "abandon", then "about\n". That is twelve words with leading and trailing whitespace, and
    // the seed must equal the single-spaced one.
    for (std::string sep : {"  ", "\t", "\n", " \r\n ", "\u3000"}) {
        std::string phrase = "  abandon";
        for (int i = 0; i < 10; ++i) phrase += sep + "abandon";
        phrase += sep + "about\n";
        auto s = crypto::mnemonic_to_seed(phrase);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(*s, *plain);
    }
}

// Word counts of 11, 13 and 0 are refused. "abandonn" is reported as word 10, counting from zero.
// The upper-case phrase fails at word 0, so word lookup is case-sensitive. The last two phrases
// use only known words but fail the checksum.
TEST(Bip39Test, RefusesMalformedPhrases) {
    const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    const struct {
        std::string phrase, reason;
    } cases[] = {
        {eleven, "word count: 11"},
        {std::string(kAbandon) + " abandon", "word count: 13"},
        {"", "word count: 0"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandonn about",
         "unknown word (word 10)"},
        {"ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABOUT",
         "unknown word (word 0)"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
         "invalid checksum"},
        {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo", "invalid checksum"},
    };
    // Both entry points must refuse with an identical error value: a message starting "invalid
    // seed phrase: " that contains the reason, and no line recorded.
    for (const auto& c : cases) {
        auto r = crypto::validate_mnemonic(c.phrase);
        ASSERT_FALSE(r) << c.phrase;
        EXPECT_TRUE(r.error().message->starts_with("invalid seed phrase: ")) << *r.error().message;
        EXPECT_NE(r.error().message->find(c.reason), std::string::npos) << *r.error().message;
        EXPECT_FALSE(r.error().line.has_value());
        auto s = crypto::mnemonic_to_seed(c.phrase);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), r.error());
    }
}

// Every node is derived from the root seed by its full path, not from the previous node.
TEST(HdDerivationTest, Bip32Vectors) {
    for (const auto& v : fixture("bip32.json")) {
        auto seed = unhex(v["seed"].get<std::string>());
        for (const auto& n : v["nodes"]) {
            auto path = parse_path(n["path"]);
            auto node = crypto::bip32_derive_path(seed, path);
            ASSERT_TRUE(node) << node.error();
            EXPECT_EQ(hex(node->key), n["private_key"].get<std::string>()) << n["path"];
            EXPECT_EQ(hex(node->chain_code), n["chain_code"].get<std::string>()) << n["path"];
            // The serialized key as published in BIP-32 holds the same key and chain code.
            auto raw = crypto::bs58::decode(n["xprv"].get<std::string>()).into_vec();
            ASSERT_TRUE(raw);
            // The 78-byte serialization plus a 4-byte checksum makes 82 bytes. Version (4), depth
            // (1), parent fingerprint (4) and child number (4) put the chain code at 13. After the
            // chain code, one zero byte precedes the private key at 46.
            ASSERT_EQ(raw->size(), 82u);
            EXPECT_EQ(hex(std::span(raw->data() + 13, 32)), hex(node->chain_code));
            EXPECT_EQ(hex(std::span(raw->data() + 46, 32)), hex(node->key));
        }
    }
}

// This derivation returns the node directly, so there is no failure path. The public-key check
// ties the derived secret to ed25519_public_key.
TEST(HdDerivationTest, Slip10Ed25519Vectors) {
    auto v = fixture("slip10_ed25519.json");
    auto seed = unhex(v["seed"].get<std::string>());
    for (const auto& n : v["nodes"]) {
        auto node = crypto::slip10_ed25519_derive_path(seed, parse_path(n["path"]));
        EXPECT_EQ(hex(node.key), n["private_key"].get<std::string>()) << n["path"];
        EXPECT_EQ(hex(node.chain_code), n["chain_code"].get<std::string>()) << n["path"];
        EXPECT_EQ(hex(crypto::ed25519_public_key(node.key)), n["public_key"].get<std::string>());
    }
}

// Keys and addresses that ethers (BIP-44 Ethereum) and ed25519-hd-key +
// @solana/web3.js (Solana) give for the same phrases.
TEST(HdDerivationTest, WalletKeysMatchReferenceLibraries) {
    // The seed is asserted first, so a wrong key below points at per-chain derivation rather than
    // phrase handling.
    for (const auto& p : fixture("hd_keys.json")) {
        auto seed = crypto::mnemonic_to_seed(p["phrase"].get<std::string>());
        ASSERT_TRUE(seed);
        ASSERT_EQ(hex(*seed), p["seed"].get<std::string>());
        for (const auto& e : p["evm"]) {
            auto k = crypto::derive_evm_key_at_index(*seed, e["index"].get<std::uint32_t>());
            ASSERT_TRUE(k) << k.error();
            EXPECT_EQ(hex(k->private_key), e["private_key"].get<std::string>()) << e["path"];
            EXPECT_EQ(k->address, e["address"].get<std::string>()) << e["path"];
        }
        for (const auto& s : p["solana"]) {
            auto k = crypto::derive_solana_key_at_index(*seed, s["index"].get<std::uint32_t>());
            EXPECT_EQ(hex(k.secret_key), s["secret_key"].get<std::string>()) << s["path"];
            EXPECT_EQ(k.address, s["address"].get<std::string>()) << s["path"];
        }
    }
}

// Index 1 with and without the hardened bit gives different EVM keys. The Solana keys and
// addresses are identical, so the Solana derivation hardens the index either way; SLIP-10 Ed25519
// has only hardened children.
TEST(HdDerivationTest, HardenedIndexOnlyMattersForEvm) {
    auto seed = *crypto::mnemonic_to_seed(kAbandon);
    auto e1 = *crypto::derive_evm_key_at_index(seed, 1);
    auto e1h = *crypto::derive_evm_key_at_index(seed, 1 | crypto::kHardened);
    EXPECT_NE(e1.private_key, e1h.private_key);
    auto s1 = crypto::derive_solana_key_at_index(seed, 1);
    auto s1h = crypto::derive_solana_key_at_index(seed, 1 | crypto::kHardened);
    EXPECT_EQ(s1.secret_key, s1h.secret_key);
    EXPECT_EQ(s1.address, s1h.address);
}

// Ed25519 signing is deterministic, so for these 0-, 1- and 2-byte hex messages the signature must
// match byte for byte.
TEST(Ed25519Test, Rfc8032Vectors) {
    const struct {
        const char *secret, *pub, *msg, *sig;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        auto secret = unhex(c.secret);
        EXPECT_EQ(hex(crypto::ed25519_public_key(secret)), c.pub);
        auto sig = crypto::sign_solana(unhex(c.msg), secret);
        ASSERT_TRUE(sig);
        EXPECT_EQ(hex(*sig), c.sig);
        EXPECT_TRUE(crypto::verify_ed25519(unhex(c.msg), *sig, unhex(c.pub)));
        // A 64-byte key pair signs with its first half.
        auto pair = secret;
        auto pub = unhex(c.pub);
        // The 64-byte form is the secret followed by the public key. It must give the same
        // signature as signing with the 32-byte secret alone.
        pair.insert(pair.end(), pub.begin(), pub.end());
        EXPECT_EQ(hex(*crypto::sign_solana_message(unhex(c.msg), pair)), c.sig);
    }
}

// A 31-byte secret is refused with a fixed message. This error does record a line, unlike the
// phrase and Base58 errors.
TEST(Ed25519Test, ShortSecretIsRefusedWithLocation) {
    std::vector<std::uint8_t> short_key(31, 7);
    auto r = crypto::sign_solana(crypto::as_bytes("m"), short_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, "invalid Solana private key for signing");
    EXPECT_TRUE(r.error().line.has_value());
}

// The address is lowered after a fixed prefix. Base58 is case-sensitive, so the lowered text is no
// longer a decodable address.
TEST(Ed25519Test, LinkMessageLowersTheAddress) {
    EXPECT_EQ(crypto::solana_link_message("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk"),
              "vantelle-solana-link:hagk14jpmqlgt6rvgv7cbqfjwfto5dqxi472ut3dkpqk");
}

// Keccak-256 pads differently from standardized SHA3-256, so a SHA3 implementation fails both
// checks.
TEST(Secp256k1Test, KeccakVectors) {
    EXPECT_EQ(hex(crypto::keccak256({})), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(crypto::keccak256(crypto::as_bytes("abc"))),
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

// Personal-message signatures as ethers makes them (RFC 6979, low s, v 27/28).
TEST(Secp256k1Test, Eip191SignaturesMatchEthers) {
    // The address is checked before any signing. Each case then checks the hash apart from the
    // signature, so a failure shows which step differs.
    auto v = fixture("eip191.json");
    auto key = unhex(v["private_key"].get<std::string>());
    auto sk = crypto::SigningKey::from_bytes(key);
    ASSERT_TRUE(sk);
    EXPECT_EQ(crypto::evm_address_from_signing_key(*sk), v["address"].get<std::string>());
    for (const auto& c : v["cases"]) {
        const std::string msg = c["message"];
        EXPECT_EQ(hex(crypto::eip191_hash(msg)), c["hash"].get<std::string>()) << msg;
        auto sig = crypto::sign_eip191(msg, key);
        ASSERT_TRUE(sig);
        EXPECT_EQ("0x" + hex(*sig), c["signature"].get<std::string>()) << msg;
    }
}

// Three keys are each refused with the "invalid private key: " prefix: 32 zero bytes, 32 0xff
// bytes (above the secp256k1 group order) and a 31-byte key.
TEST(Secp256k1Test, InvalidKeysAreRefused) {
    crypto::Hash32 digest{};
    for (auto key :
         {std::vector<std::uint8_t>(32, 0), std::vector<std::uint8_t>(32, 0xff), std::vector<std::uint8_t>(31, 1)}) {
        auto r = crypto::sign_digest_secp256k1(digest, key);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message->starts_with("invalid private key: ")) << *r.error().message;
    }
}

// Each leading zero byte becomes one '1', so {0, 0, 1} is "112" and 32 zero bytes give 32 ones.
// Empty input maps to the empty string in both directions.
TEST(Base58Test, EncodesAndDecodes) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{0}, "1"},
        {{0, 0, 1}, "112"},
        {std::vector<std::uint8_t>(32, 0), std::string(32, '1')},
        {unhex("61"), "2g"},
        {unhex("626262"), "a3gV"},
        {unhex("516b6fcd0f"), "ABnLTmg"},
        {unhex("00eb15231dfceb60925886b67d065299925915aeb172c06647"), "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {unhex("06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9"),
         "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::base58_encode(c.bytes), c.text);
        auto back = crypto::bs58::decode(c.text).into_vec();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.bytes) << c.text;
    }
    // Bytes 255 down to 0 round-trip, covering a long input with high bytes first and a zero last.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(*crypto::bs58::decode(crypto::bs58::encode(all).into_string()).into_vec(), all);
}

// "0", "O", "I" and "l" are not in the Base58 alphabet. For "12é" the message names the whole
// two-byte character, not a lone byte.
TEST(Base58Test, RefusesCharactersOutsideTheAlphabet) {
    for (std::string bad : {"0", "O", "I", "l", "abc+", "12é"}) {
        auto r = crypto::bs58::decode(bad).into_vec();
        ASSERT_FALSE(r) << bad;
        std::string ch = bad == "abc+" ? "+" : bad == "12é" ? "é" : bad;
        EXPECT_EQ(*r.error().message, "invalid base58 character: " + ch);
        EXPECT_FALSE(r.error().line.has_value());
    }
}

// The committed vectors are exactly what the reference libraries produce.
TEST(VectorFixturesTest, RegenerateIdentically) {
    // The generator writes into a unique mkdtemp directory. Each of the eight files must be
    // non-empty and byte-for-byte equal to the committed fixture, so a hand-edited fixture fails
    // here.
    if (!qu_test::node_checker_available()) GTEST_SKIP() << "testing/vectors not installed (npm ci)";
    char dir[] = "/tmp/qu-regen-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cmd =
        "cd '" + qu_test::vectors_dir() + "' && VECTORS_OUT='" + dir + "' node gen-vectors.js >/dev/null 2>&1";
    // std::system returns 0 only when the shell command succeeds. Output is discarded, so a
    // failure shows only as a nonzero status.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    for (const char* name : {"hd_keys.json", "bip32.json", "slip10_ed25519.json", "eip191.json", "eip1559.json",
                             "solana_ata.json", "solana_on_curve.json", "seed_files.json"}) {
        const std::string fresh = slurp(std::string(dir) + "/" + name);
        EXPECT_FALSE(fresh.empty()) << name;
        EXPECT_EQ(fresh, slurp(qu_test::vectors_dir() + "/fixtures/" + name)) << name;
    }
    std::filesystem::remove_all(dir);
}
