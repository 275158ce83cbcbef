// Solana transactions: message layout, transfers checked by @solana/web3.js and
// @solana/spl-token, associated token addresses, Base58 keys and amounts.
#include <gtest/gtest.h>

#include <chrono>

#include <sodium.h>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/solana.hpp"
#include "test_support.hpp"

namespace sol = quorral_utils::solana;
namespace crypto = quorral_utils::crypto;
using qu_test::fixture;
using qu_test::hex;

namespace {

// Dereferences without checking, so it is only given texts known to decode to 32 bytes.
sol::Pubkey key_of(std::string_view b58) { return *sol::pubkey_from_base58(b58); }

// A key of 32 equal bytes, such as 0xbb, is easy to spot at its offset in a hex dump of the
// message.
sol::Pubkey filled(std::uint8_t v) {
    sol::Pubkey k;
    k.fill(v);
    return k;
}

// `sodium_base64_ENCODED_LEN` counts a terminating NUL, which `sodium_bin2base64` writes and which
// is dropped here.
std::string b64(const sol::Bytes& b) {
    std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

struct Wallet {
    crypto::SolanaKey key;
    sol::Pubkey pub;
};

// The seed is computed once, on first call, from a fixed mnemonic. Each index gives a distinct key
// pair, and the public key is parsed from the derived address text.
Wallet wallet(std::uint32_t index) {
    static const auto seed = *crypto::mnemonic_to_seed(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
    auto k = crypto::derive_solana_key_at_index(seed, index);
    auto pub = key_of(k.address);
    return {std::move(k), pub};
}

// Yields an empty string when the error has no message, so comparisons don't throw.
std::string msg(const quorral_utils::error::KrelError& e) { return e.message.value_or(""); }

}  // namespace

// Seven bits per byte, low bits first, with the high bit set while more bytes follow. For 300: the
// low 7 bits 0x2c | 0x80 = 0xac, then 300 >> 7 = 2 gives "ac02". For 65535: ff, ff, then 3.
TEST(SolanaMessageTest, CompactU16Lengths) {
    const struct {
        std::uint16_t len;
        const char* bytes;
    } cases[] = {{0, "00"},       {127, "7f"},       {128, "8001"},    {300, "ac02"},
                 {16383, "ff7f"}, {16384, "808001"}, {65535, "ffff03"}};
    for (const auto& c : cases) {
        sol::Bytes b;
        sol::push_short_vec_length(b, c.len);
        EXPECT_EQ(hex(b), c.bytes) << c.len;
    }
}

TEST(SolanaMessageTest, NativeTransferLayout) {
    auto from = wallet(0), to = wallet(1);
    const sol::Pubkey blockhash = filled(0xbb);
    auto wire =
        sol::build_native_transfer_wire(from.pub, to.pub, 0x0102030405060708ull, blockhash, from.key.secret_key);
    ASSERT_TRUE(wire) << wire.error();
    // 65 is one signature-count byte plus a 64-byte signature. Then come 3 header bytes, a key
    // count, 3 keys, the blockhash, an instruction count, a program index, an account-count byte,
    // 2 account indices, a data-length byte and 12 data bytes, for 215 bytes in all.
    ASSERT_EQ(wire->size(), 65u + 3 + 1 + 3 * 32 + 32 + 1 + 1 + 1 + 2 + 1 + 12);
    EXPECT_EQ((*wire)[0], 1);
    const std::uint8_t* m = wire->data() + 65;
    // Header: one required signature, no read-only signer, one read-only unsigned key (the
    // program), then the key count 3.
    EXPECT_EQ(hex(std::span(m, 4)), "01000103");
    EXPECT_EQ(hex(std::span(m + 4, 32)), hex(from.pub));
    EXPECT_EQ(hex(std::span(m + 36, 32)), hex(to.pub));
    EXPECT_EQ(hex(std::span(m + 68, 32)), std::string(64, '0'));  // the System program
    EXPECT_EQ(hex(std::span(m + 100, 32)), hex(blockhash));
    // Instruction count 1, program index 2, two accounts 0 and 1, data length 12, then the
    // little-endian value 2 and the amount 0x0102030405060708 written little-endian.
    EXPECT_EQ(hex(std::span(m + 132, 18)), "01020200010c020000000807060504030201");
    crypto::Signature64 sig;
    std::copy(wire->begin() + 1, wire->begin() + 65, sig.begin());
    // The signature covers only the message bytes after the 65-byte signature section.
    EXPECT_TRUE(crypto::verify_ed25519(std::span(m, wire->size() - 65), sig, from.pub));
}

TEST(SolanaMessageTest, TransferToOneselfMergesTheAccount) {
    auto w = wallet(0);
    auto wire = *sol::build_native_transfer_wire(w.pub, w.pub, 5, filled(1), w.key.secret_key);
    const std::uint8_t* m = wire.data() + 65;
    // The sender and the recipient are the same key, which is stored once, so the message lists 2
    // keys instead of 3.
    EXPECT_EQ(hex(std::span(m, 4)), "01000102");
    // one instruction: program index 1, two accounts 0 and 0, 12 data bytes
    EXPECT_EQ(hex(std::span(m + 100, 6)), "01010200000c");
}

TEST(SolanaMessageTest, SplTransferKeyOrderWithAndWithoutCreation) {
    auto owner = wallet(0), recipient = wallet(1);
    const auto mint = key_of("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
    const auto source = sol::derive_associated_token_address(owner.pub, mint);
    const auto dest = sol::derive_associated_token_address(recipient.pub, mint);
    const auto token = key_of(sol::kTokenProgramId), ata = key_of(sol::kAssociatedTokenProgramId);
    const auto system = key_of(sol::kSystemProgramId);

    sol::Instruction transfer{
        token, {{false, true, source}, {false, false, mint}, {false, true, dest}, {true, false, owner.pub}}, {12}};
    // Writable keys come first, then read-only ones; the header "010002" counts the mint and the
    // token program as 2 read-only unsigned keys.
    auto plain = sol::compile_message(std::span(&transfer, 1), owner.pub, filled(2));
    EXPECT_EQ(plain.account_keys, (std::vector<sol::Pubkey>{owner.pub, source, dest, mint, token}));
    EXPECT_EQ(hex(std::span(plain.bytes.data(), 3)), "010002");

    std::vector<sol::Instruction> ixs{{ata,
                                       {{true, true, owner.pub},
                                        {false, true, dest},
                                        {false, false, recipient.pub},
                                        {false, false, mint},
                                        {false, false, system},
                                        {false, false, token}},
                                       {1}},
                                      transfer};
    // Among the writable keys `dest` now precedes `source`, because the creation instruction names
    // it first. The associated-token program, used only as a program id, sorts last among the 5
    // read-only keys.
    auto full = sol::compile_message(ixs, owner.pub, filled(2));
    EXPECT_EQ(full.account_keys,
              (std::vector<sol::Pubkey>{owner.pub, dest, source, recipient.pub, mint, system, token, ata}));
    EXPECT_EQ(hex(std::span(full.bytes.data(), 3)), "010005");
    // Header 3 bytes, key count 1, 8 keys of 32 bytes, blockhash 32: the instructions start at
    // byte 292.
    const std::size_t ix_at = 3 + 1 + 8 * 32 + 32;
    // two instructions; the creation: program 7, accounts 0 1 3 4 5 6, data [1]
    EXPECT_EQ(hex(std::span(full.bytes.data() + ix_at, 11)),
              "02"
              "07"
              "06"
              "000103040506"
              "01"
              "01");
    // the transfer: program 6, accounts 2 4 1 0, its one data byte 12
    EXPECT_EQ(hex(std::span(full.bytes.data() + ix_at + 11, 8)),
              "06"
              "04"
              "02040100"
              "01"
              "0c");
}

// Our wire bytes, decoded by @solana/web3.js in a separate process: the
// signature verifies, the fee payer comes first, the instructions equal those
// @solana/web3.js and @solana/spl-token build, the account flags are what the
// instructions need.
TEST(SolanaTransferTest, ReferenceLibrariesAcceptOurTransfers) {
    // Skips instead of failing when the Node checker's packages are missing.
    if (!qu_test::node_checker_available()) GTEST_SKIP() << "testing/vectors not installed (npm ci)";
    auto a = wallet(0), b = wallet(1), c = wallet(2);
    const auto blockhash = key_of("EkSnNWid2cvwEVnVx9aBqawnmiCNiDgp3gUdkDPTKN1N");
    nlohmann::json cases = nlohmann::json::array();
    // Covers a one-lamport transfer, a transfer to the sender itself (`a`) and the largest 64-bit
    // amount.
    for (auto [to, lamports] : {std::pair{&b, 1ull}, {&c, 1500000000ull}, {&a, 42ull}, {&b, ~0ull}}) {
        auto wire = *sol::build_native_transfer_wire(a.pub, to->pub, lamports, blockhash, a.key.secret_key);
        cases.push_back({{"wire", b64(wire)},
                         {"kind", "native"},
                         {"from", a.key.address},
                         {"to", to->key.address},
                         {"lamports", std::to_string(lamports)}});
    }
    // Two mints, each with and without account creation, add 4 SPL cases to the 4 native ones.
    for (const char* mint_text :
         {"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"}) {
        for (bool create : {false, true}) {
            const auto mint = key_of(mint_text);
            const auto source = sol::derive_associated_token_address(a.pub, mint);
            const auto dest = sol::derive_associated_token_address(c.pub, mint);
            // "12.345678" at 6 decimals gives 12,345,678 raw units.
            const std::uint64_t amount = *sol::amount_to_raw("12.345678", 6);
            auto wire = sol::build_spl_transfer_wire(a.pub, source, dest, c.pub, mint, amount, 6, blockhash,
                                                     a.key.secret_key, create);
            ASSERT_TRUE(wire) << wire.error();
            cases.push_back({{"wire", b64(*wire)},
                             {"kind", "spl"},
                             {"owner", a.key.address},
                             {"source", sol::pubkey_to_base58(source)},
                             {"destination", sol::pubkey_to_base58(dest)},
                             {"recipient", c.key.address},
                             {"mint", mint_text},
                             {"amount", std::to_string(amount)},
                             {"decimals", 6},
                             {"create", create}});
        }
    }
    // Results come back one per case, in the order the cases were given, so `i` indexes both.
    auto out = qu_test::run_node_checker("check-solana-tx.js", cases);
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& r = out[i];
        ASSERT_TRUE(r["ok"].get<bool>()) << r;
        EXPECT_EQ(r["signatures"], 1) << i;
        EXPECT_TRUE(r["verified"].get<bool>()) << i;
        EXPECT_TRUE(r["fee_payer_ok"].get<bool>()) << i;
        EXPECT_TRUE(r["instructions_match"].get<bool>()) << r["expected"] << "\n" << r["got"];
        EXPECT_TRUE(r["flags_match"].get<bool>()) << i;
        EXPECT_TRUE(r["message_roundtrip"].get<bool>()) << i;
    }
}

TEST(SolanaTransferTest, ShortKeysAreRefused) {
    auto w = wallet(0);
    std::vector<std::uint8_t> short_key(31, 1);
    // A 31-byte secret is refused with an error that carries its source line.
    auto r = sol::build_native_transfer_wire(w.pub, w.pub, 1, filled(0), short_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(msg(r.error()), "invalid Solana private key for signing");
    EXPECT_TRUE(r.error().line.has_value());
    // A 64-byte key pair signs with its first half.
    std::vector<std::uint8_t> pair(w.key.secret_key.begin(), w.key.secret_key.end());
    pair.insert(pair.end(), w.pub.begin(), w.pub.end());
    // Ed25519 signing is deterministic, so equal signatures show that only the first 32 bytes of
    // the 64-byte pair were used.
    EXPECT_EQ(*sol::sign_message(crypto::as_bytes("m"), pair),
              *sol::sign_message(crypto::as_bytes("m"), w.key.secret_key));
}

TEST(SolanaAddressTest, AssociatedTokenAddressesMatchSplToken) {
    for (const auto& c : fixture("solana_ata.json")) {
        const auto owner = key_of(c["owner"].get<std::string>());
        const auto mint = key_of(c["mint"].get<std::string>());
        const auto addr = sol::derive_associated_token_address(owner, mint);
        EXPECT_EQ(sol::pubkey_to_base58(addr), c["address"].get<std::string>());
        // A derived address must lie off the curve, so no private key exists for it.
        EXPECT_FALSE(sol::is_on_curve(addr));
    }
}

TEST(SolanaAddressTest, OnCurveTestAgreesWithWeb3) {
    for (const auto& c : fixture("solana_on_curve.json")) {
        auto bytes = qu_test::unhex(c["bytes"].get<std::string>());
        sol::Pubkey k;
        // The fixture's hex is copied straight into the 32-byte key.
        std::copy(bytes.begin(), bytes.end(), k.begin());
        EXPECT_EQ(sol::is_on_curve(k), c["on_curve"].get<bool>()) << c["bytes"];
    }
}

TEST(SolanaAddressTest, Base58Keys) {
    // Thirty-two '1' characters, each a base58 zero, decode to the all-zero key; surrounding
    // whitespace is trimmed first.
    EXPECT_EQ(*sol::pubkey_from_base58(std::string(32, '1')), sol::Pubkey{});
    EXPECT_EQ(*sol::pubkey_from_base58("  TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA\n"),
              key_of(sol::kTokenProgramId));
    auto empty = sol::pubkey_from_base58("");
    EXPECT_EQ(msg(empty.error()), "invalid Solana address '': expected 32 bytes, got 0");
    EXPECT_TRUE(empty.error().line.has_value());
    auto bad = sol::pubkey_from_base58("0OIl");
    // An invalid character yields the decoder's error in `display()` form behind a prefix, with no
    // source line, unlike the length error above.
    EXPECT_EQ(msg(bad.error()),
              "invalid base58 address: || CODE: General || Message: `invalid base58 character: 0` ||");
    EXPECT_FALSE(bad.error().line.has_value());
    EXPECT_TRUE(sol::is_valid_address("So11111111111111111111111111111111111111112"));
    EXPECT_FALSE(sol::is_valid_address("0x8ba1f109551bd432803012645ac136ddd64dba72"));
    // "1111" decodes to only 4 bytes, short of 32.
    EXPECT_FALSE(sol::is_valid_address("1111"));
}

TEST(SolanaAmountTest, ConvertsDecimalTexts) {
    const struct {
        const char* text;
        std::uint8_t decimals;
        std::uint64_t raw;
    } cases[] = {{"1.5", 6, 1500000},
                 {" 2 ", 6, 2000000},
                 {".5", 6, 500000},
                 {"5.", 6, 5000000},
                 {".", 6, 0},
                 {"1.1234567", 6, 1123456},
                 {"7.9", 0, 7},
                 {"\u00a01.5\u3000", 6, 1500000},
                 {"18446744073709.551615", 6, 18446744073709551615ull},
                 {"0.000000001", 9, 1}};
    for (const auto& c : cases) {
        auto r = sol::amount_to_raw(c.text, c.decimals);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.raw) << c.text;
    }
}

// Anything but digits and one point is refused, also past the token's decimals
// ("1.+5" used to read as 1.05, "1.1234567x" as 1.123456).
TEST(SolanaAmountTest, RefusesMalformedTexts) {
    for (const char* text : {"-1", "+1.5", "1.+5", "1.1234567x", "1,5", "1 5", "1e3", "abc"}) {
        auto r = sol::amount_to_raw(text, 6);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(msg(r.error()),
                  "invalid amount '" + std::string(text) + "': only digits and at most one decimal point are allowed");
    }
    // A second decimal point gets a different, shorter message than other characters do.
    EXPECT_EQ(msg(sol::amount_to_raw("1.2.3", 6).error()), "invalid amount: 1.2.3");
    for (const char* text : {"", "   "}) {
        auto r = sol::amount_to_raw(text, 6);
        EXPECT_EQ(msg(r.error()), "empty amount");
        EXPECT_TRUE(r.error().line.has_value());
    }
    // One raw unit past the 64-bit maximum is refused.
    EXPECT_EQ(msg(sol::amount_to_raw("18446744073709.551616", 6).error()), "amount too large");
    EXPECT_NE(msg(sol::amount_to_raw("99999999999999999999", 0).error()).find("too large"), std::string::npos);
}

TEST(SolanaAmountTest, FormatsBaseUnits) {
    const struct {
        std::uint64_t raw;
        std::uint8_t decimals;
        const char* text;
    } cases[] = {{1500000, 6, "1.50"}, {1234567, 6, "1.234567"}, {1000000, 6, "1.00"},
                 {1050000, 6, "1.05"}, {1, 6, "0.000001"},       {100, 9, "0.0000001"},
                 {5, 0, "5.0"},        {15, 1, "1.5"},           {10, 1, "1.0"},
                 {0, 6, "0.00"},       {0, 0, "0.00"},           {~0ull, 6, "18446744073709.551615"}};
    for (const auto& c : cases) EXPECT_EQ(sol::raw_to_amount(c.raw, c.decimals), c.text) << c.raw;
}

// Decoding is quadratic in the text's length: long texts are refused before it.
TEST(SolanaAddressTest, OverlongTextIsRefusedBeforeDecoding) {
    auto start = std::chrono::steady_clock::now();
    // A 160,000-character text and a 45-character text are refused by length alone, well under the
    // 200 ms bound, while 32 characters are accepted.
    EXPECT_FALSE(quorral_utils::solana::is_valid_address(std::string(160000, '2')));
    EXPECT_FALSE(quorral_utils::solana::is_valid_address(std::string(45, '1')));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(quorral_utils::solana::is_valid_address("11111111111111111111111111111111"));
    auto refused = quorral_utils::solana::pubkey_from_base58(std::string(45, '2'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(*refused.error().message, "invalid base58 address: 45 characters, an address has at most 44");
}
