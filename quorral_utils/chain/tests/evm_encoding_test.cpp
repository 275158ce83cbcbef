// EVM encodings: hex, addresses, amounts, RLP, ABI, and EIP-1559 transactions
// compared with ethers (committed vectors and a live decode of our bytes).
#include <gtest/gtest.h>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/chain/evm.hpp"
#include "test_support.hpp"

namespace evm = quorral_utils::evm;
namespace crypto = quorral_utils::crypto;
using qu_test::fixture;
using qu_test::hex;
using qu_test::unhex;

namespace {

// Test helper. The input must be plain decimal digits that fit in 256 bits: other characters are
// not checked, and a carry out of byte 0 is lost.
evm::U256 u256_dec(const std::string& dec) {
    // Decimal text to U256 by repeated multiply-add on the bytes.
    evm::U256 v{};
    for (char c : dec) {
        unsigned carry = static_cast<unsigned>(c - '0');
        // Works on big-endian bytes from byte 31, the lowest. For "300", after "30" byte 31 holds
        // 30; the last digit gives 30 × 10 + 0 = 300, so byte 31 keeps 44 and 1 carries into byte
        // 30 (256 + 44 = 300).
        for (int i = 31; i >= 0; --i) {
            unsigned x = v[static_cast<std::size_t>(i)] * 10u + carry;
            v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x & 0xff);
            carry = x >> 8;
        }
    }
    return v;
}

// Fixture numbers go straight into the 64-bit fields. value is read from decimal text, so it can
// exceed 64 bits. "to" must parse, because the optional is dereferenced without a check.
evm::Eip1559Transaction tx_from(const nlohmann::json& c) {
    evm::Eip1559Transaction tx;
    tx.chain_id = c["chain_id"];
    tx.nonce = c["nonce"];
    tx.max_priority_fee_per_gas = c["max_priority_fee_per_gas"];
    tx.max_fee_per_gas = c["max_fee_per_gas"];
    tx.gas_limit = c["gas_limit"];
    tx.to = *evm::parse_address(c["to"].get<std::string>());
    tx.value = u256_dec(c["value"]);
    tx.data = unhex(c["data"].get<std::string>());
    return tx;
}

// Gives the error's message, or empty text when it has none, so that exact comparisons still work.
std::string msg(const quorral_utils::error::KrelError& e) { return e.message.value_or(""); }

}  // namespace

TEST(EvmHexTest, DecodesAndRefuses) {
    EXPECT_TRUE(evm::hexadecimal_to_bytes("")->empty());
    EXPECT_TRUE(evm::hexadecimal_to_bytes("0x")->empty());
    // Hex digits may be in either case on input.
    EXPECT_EQ(*evm::hexadecimal_to_bytes("0x0a0B"), (evm::Bytes{0x0a, 0x0b}));
    EXPECT_EQ(*evm::hexadecimal_to_bytes("ff00"), (evm::Bytes{0xff, 0x00}));
    // Odd length is checked before the characters are. That error carries a source line, unlike
    // the per-character errors below.
    auto odd = evm::hexadecimal_to_bytes("0xabc");
    ASSERT_FALSE(odd);
    EXPECT_EQ(msg(odd.error()), "hex string has odd length");
    EXPECT_TRUE(odd.error().line.has_value());
    const struct {
        const char* text;
        const char* message;
    } bad[] = {{"0x0g12", "invalid hex char at position 0"},    {"0x00zz", "invalid hex char at position 2"},
               {"+1", "invalid hex char at position 0"},        {"0X0a", "invalid hex char at position 0"},
               {"0x0x0a", "invalid hex char at position 0"},    {"00 1", "invalid hex char at position 2"},
               {"00\xc3\xa9", "invalid hex char at position 2"}};
    // A position counts from the text after one "0x" prefix and names the start of the bad byte
    // pair. "0x00zz" fails at the pair "zz", position 2. "0x0x0a" strips only the first prefix, so
    // the pair "0x" fails at 0. "0X0a" keeps its uppercase prefix and also fails at 0.
    for (const auto& b : bad) {
        auto r = evm::hexadecimal_to_bytes(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(msg(r.error()), b.message);
        EXPECT_FALSE(r.error().line.has_value());
    }
    // Encoding always adds "0x" and writes lowercase digits, even for no bytes.
    EXPECT_EQ(evm::bytes_to_hexadecimal({}), "0x");
    EXPECT_EQ(evm::bytes_to_hexadecimal(evm::Bytes{0x00, 0xff}), "0x00ff");
}

TEST(EvmHexTest, ParsesAddresses) {
    // Mixed case is accepted, and the round trip through bytes_to_hexadecimal lowers it.
    auto a = evm::parse_address("0x8BA1f109551bD432803012645Ac136ddd64DBA72");
    ASSERT_TRUE(a);
    EXPECT_EQ(evm::bytes_to_hexadecimal(*a), "0x8ba1f109551bd432803012645ac136ddd64dba72");
    EXPECT_TRUE(evm::parse_address("8ba1f109551bd432803012645ac136ddd64dba72"));
    // Length is checked on the decoded bytes: 38 hex chars give 19 bytes and the length error,
    // while 39 fail earlier with the odd-length error.
    EXPECT_EQ(msg(evm::parse_address(std::string(38, 'a')).error()), "address must be 20 bytes, got 19");
    EXPECT_EQ(msg(evm::parse_address(std::string(39, 'a')).error()), "hex string has odd length");
    // Empty text decodes to zero bytes and so fails the 20-byte check, and that error carries a
    // line.
    auto empty = evm::parse_address("");
    EXPECT_EQ(msg(empty.error()), "address must be 20 bytes, got 0");
    EXPECT_TRUE(empty.error().line.has_value());
}

TEST(EvmAmountTest, ConvertsDecimalTexts) {
    const struct {
        const char* text;
        std::uint8_t decimals;
        const char* value;
    } cases[] = {
        {"1.5", 6, "1500000"},
        {"1.", 6, "1000000"},
        {".5", 6, "500000"},
        {"0.0000019", 6, "1"},
        {"0.0000001", 6, "0"},
        {"", 6, "0"},
        {".", 6, "0"},
        {"5.9", 0, "5"},
        {"007.25", 2, "725"},
        {"1.000000000000000001", 18, "1000000000000000001"},
        {"340282366920938463463.374607431768211455", 18, "340282366920938463463374607431768211455"},
    };
    // Digits beyond the token's decimals are cut off, not rounded: at 6 decimals "0.0000019" gives
    // 1 and "0.0000001" gives 0. Empty text and a lone point read as zero, and with 0 decimals
    // "5.9" gives 5. The last case is the largest value accepted here.
    for (const auto& c : cases) {
        auto r = evm::amount_to_u256(c.text, c.decimals);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, u256_dec(c.value)) << c.text;
    }
}

// Anything but digits and one point is refused, also past the token's decimals
// ("1.+5" used to read as 1.05).
TEST(EvmAmountTest, RefusesMalformedTexts) {
    for (const char* text :
         {"-1", "1,5", " 1", "1 ", "+2", "1.+5", "1e5", "0x10", "1.1234567x", "1.5\xc3\xa9", "abc"}) {
        // Character errors quote the whole text and carry no source line.
        auto r = evm::amount_to_u256(text, 6);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(msg(r.error()),
                  "invalid amount '" + std::string(text) + "': only digits and at most one decimal point are allowed");
        EXPECT_FALSE(r.error().line.has_value());
    }
    // Digits with two points pass the character check, then fail later with a shorter message that
    // does carry a line.
    auto dots = evm::amount_to_u256("1.2.3", 6);
    EXPECT_EQ(msg(dots.error()), "invalid amount: 1.2.3");
    EXPECT_TRUE(dots.error().line.has_value());
    // One more than the last value accepted in ConvertsDecimalTexts is refused as too large.
    auto big = evm::amount_to_u256("340282366920938463463.374607431768211456", 18);
    ASSERT_FALSE(big);
    EXPECT_NE(msg(big.error()).find("too large"), std::string::npos);
}

TEST(EvmAmountTest, FormatsSmallestUnits) {
    const struct {
        std::uint64_t raw;
        std::uint8_t decimals;
        const char* text;
    } cases[] = {{0, 6, "0.00"},
                 {1500000, 6, "1.50"},
                 {1000000, 6, "1.00"},
                 {1230000, 6, "1.23"},
                 {1234567, 6, "1.234567"},
                 {10, 6, "0.00001"},
                 {1, 6, "0.000001"},
                 {0, 18, "0.00"},
                 {1000000000000000000ull, 18, "1.00"},
                 {123456789, 2, "1234567.89"}};
    // Fractions drop trailing zeros but keep at least two digits: 1500000 at 6 decimals is "1.50",
    // 10 is "0.00001", and 0 is "0.00".
    for (const auto& c : cases) EXPECT_EQ(evm::u256_to_amount(evm::u256_from_u64(c.raw), c.decimals), c.text);
    EXPECT_EQ(evm::u256_to_amount(u256_dec("340282366920938463463374607431768211455"), 18),
              "340282366920938463463.374607431768211455");
}

TEST(EvmRlpTest, EncodesScalarsStringsAndLists) {
    // A single byte below 0x80 encodes as itself, while 0 encodes as the empty string 0x80. 128
    // needs the prefix 0x81. 1024 is 0x82 followed by 04 00, its minimal big-endian bytes.
    EXPECT_EQ(hex(evm::rlp_encode_u64(0)), "80");
    EXPECT_EQ(hex(evm::rlp_encode_u64(1)), "01");
    EXPECT_EQ(hex(evm::rlp_encode_u64(127)), "7f");
    EXPECT_EQ(hex(evm::rlp_encode_u64(128)), "8180");
    EXPECT_EQ(hex(evm::rlp_encode_u64(1024)), "820400");
    EXPECT_EQ(hex(evm::rlp_encode_u64(~0ull)), "88ffffffffffffffff");
    EXPECT_EQ(hex(evm::rlp_encode_u256(evm::U256{})), "80");
    EXPECT_EQ(hex(evm::rlp_encode_bytes(evm::Bytes{0x00})), "00");
    EXPECT_EQ(hex(evm::rlp_encode_bytes(evm::Bytes{0x80})), "8180");
    EXPECT_EQ(hex(evm::rlp_encode_bytes({})), "80");
    // 56 bytes is the first length too long for the short form, so the prefix becomes 0xb8 plus
    // one length byte 0x38 (56). 1024 bytes take 0xb9 and two length bytes, 04 00.
    evm::Bytes b56(56, 0xaa);
    EXPECT_EQ(hex(evm::rlp_encode_bytes(b56)), "b838" + hex(b56));
    evm::Bytes b1024(1024, 1);
    EXPECT_EQ(hex(evm::rlp_encode_bytes(b1024)).substr(0, 6), "b90400");
    EXPECT_EQ(hex(evm::rlp_encode_list({})), "c0");
    // List items must already be encoded and are joined as they are. Two 28-byte items make a
    // 56-byte payload, hence 0xf8 and the length byte 0x38.
    std::vector<evm::Bytes> items{evm::Bytes(28, 1), evm::Bytes(28, 2)};
    EXPECT_EQ(hex(evm::rlp_encode_list(items)).substr(0, 4), "f838");
    // ["cat", "dog"] from the RLP documentation.
    std::vector<evm::Bytes> catdog{evm::rlp_encode_bytes(crypto::as_bytes("cat")),
                                   evm::rlp_encode_bytes(crypto::as_bytes("dog"))};
    // Each word encodes to 4 bytes (0x83 and three letters), so the list payload is 8 bytes and
    // the prefix is 0xc8.
    EXPECT_EQ(hex(evm::rlp_encode_list(catdog)), "c88363617483646f67");
}

TEST(EvmAbiTest, MatchesEthersCallData) {
    auto v = fixture("eip1559.json")["abi"];
    auto t = evm::abi::encode_transfer(*evm::parse_address(v[0]["to"].get<std::string>()), u256_dec(v[0]["amount"]));
    // Call data is a 4-byte selector plus one 32-byte word per argument: 68 = 4 + 2 × 32 for
    // transfer and 36 = 4 + 32 for balanceOf.
    EXPECT_EQ(t.size(), 68u);
    EXPECT_EQ(hex(t), v[0]["data"].get<std::string>());
    auto b = evm::abi::encode_balance_of(*evm::parse_address(v[1]["owner"].get<std::string>()));
    EXPECT_EQ(b.size(), 36u);
    EXPECT_EQ(hex(b), v[1]["data"].get<std::string>());
}

// Our signed bytes equal those ethers signs for the same fields and key
// (both use RFC 6979 and low s, so the bytes are identical).
TEST(EvmTransactionTest, SignedBytesMatchEthers) {
    const auto v = fixture("eip1559.json");
    for (const auto& c : v["transactions"]) {
        auto tx = tx_from(c);
        // The unsigned payload is compared before signing, so a mismatch here points at the
        // encoding rather than the signature.
        EXPECT_EQ(hex(tx.encode_for_signing()), c["signing_payload"].get<std::string>());
        auto key = unhex(c["private_key"].get<std::string>());
        auto signed_hex = tx.sign_hex(key);
        ASSERT_TRUE(signed_hex) << signed_hex.error();
        EXPECT_EQ(*signed_hex, "0x" + c["signed"].get<std::string>());
        // The expected hash is the Keccak-256 of the signed bytes, taken from sign's raw output
        // rather than the hex text.
        EXPECT_EQ(hex(crypto::keccak256(*tx.sign(key))), c["hash"].get<std::string>());
    }
}

TEST(EvmTransactionTest, SigningIsDeterministicAndRefusesBadKeys) {
    auto c = fixture("eip1559.json")["transactions"][0];
    auto tx = tx_from(c);
    auto key = unhex(c["private_key"].get<std::string>());
    // The same key and fields give identical signed bytes on repeated calls.
    EXPECT_EQ(*tx.sign(key), *tx.sign(key));
    auto payload = tx.encode_for_signing();
    // The signing payload starts with the transaction type byte 0x02, ahead of the RLP body.
    EXPECT_EQ(payload[0], 0x02);
    // An all-zero 32-byte key, and keys one byte too short or too long, are each refused with the
    // same message prefix.
    for (auto bad : {evm::Bytes(32, 0), evm::Bytes(31, 1), evm::Bytes(33, 1)}) {
        auto r = tx.sign(bad);
        ASSERT_FALSE(r);
        EXPECT_TRUE(msg(r.error()).starts_with("invalid private key: ")) << msg(r.error());
    }
}

// Transactions we build from derived keys, decoded by ethers in a separate
// process: every field, the recovered sender and low s.
TEST(EvmTransactionTest, EthersDecodesOurTransactions) {
    if (!qu_test::node_checker_available()) GTEST_SKIP() << "testing/vectors not installed (npm ci)";
    auto seed =
        *crypto::mnemonic_to_seed("legal winner thank year wave sausage worth useful legal winner thank yellow");
    auto recipient = *evm::parse_address("0xdac17f958d2ee523a2206206994597c13d831ec7");
    std::vector<evm::Eip1559Transaction> txs;
    std::vector<std::string> senders;
    nlohmann::json raw = nlohmann::json::array();
    // Twelve keys from one seed alternate two shapes. Even i sends value i + 0.5 on chain 1 with
    // 21000 gas. Odd i calls transfer on chain 137 with 65000 gas and no value. Nonces grow by
    // 1000003 per index.
    for (std::uint32_t i = 0; i < 12; ++i) {
        auto key = *crypto::derive_evm_key_at_index(seed, i);
        evm::Eip1559Transaction tx;
        tx.chain_id = i % 2 ? 137 : 1;
        tx.nonce = i * 1000003ull;
        tx.max_priority_fee_per_gas = 1000000000ull + i;
        tx.max_fee_per_gas = 50000000000ull * (i + 1);
        tx.gas_limit = i % 2 ? 65000 : 21000;
        tx.to = recipient;
        if (i % 2)
            tx.data = evm::abi::encode_transfer(recipient, *evm::amount_to_u256("12.345678", 6));
        else
            tx.value = *evm::amount_to_u256(std::to_string(i) + ".5", 18);
        raw.push_back(*tx.sign_hex(key.private_key));
        txs.push_back(tx);
        senders.push_back(key.address);
    }
    // The checker gives back one JSON object per raw transaction, in the same order. Numbers come
    // back as decimal text, which is why they are compared with std::to_string.
    auto out = qu_test::run_node_checker("check-evm-tx.js", raw);
    ASSERT_EQ(out.size(), txs.size());
    for (std::size_t i = 0; i < txs.size(); ++i) {
        const auto& d = out[i];
        ASSERT_TRUE(d["ok"].get<bool>()) << d;
        const auto& tx = txs[i];
        EXPECT_EQ(d["type"], 2);
        EXPECT_EQ(d["chain_id"], std::to_string(tx.chain_id));
        EXPECT_EQ(d["nonce"], std::to_string(tx.nonce));
        EXPECT_EQ(d["max_priority_fee_per_gas"], std::to_string(tx.max_priority_fee_per_gas));
        EXPECT_EQ(d["max_fee_per_gas"], std::to_string(tx.max_fee_per_gas));
        EXPECT_EQ(d["gas_limit"], std::to_string(tx.gas_limit));
        EXPECT_EQ(d["to"], evm::bytes_to_hexadecimal(tx.to));
        EXPECT_EQ(d["data"], evm::bytes_to_hexadecimal(tx.data));
        EXPECT_EQ(d["access_list_len"], 0);
        // The sender that ethers recovers from the signature must equal the address derived with
        // the key.
        EXPECT_EQ(d["from"], senders[i]);
        EXPECT_TRUE(d["low_s"].get<bool>());
        EXPECT_TRUE(d["reserialized_equal"].get<bool>());
    }
    // Value checks for the even cases: i = 0 sends "0.5", which is 5 × 10^17 at 18 decimals, and i
    // = 2 sends "2.5", which is 2.5 × 10^18.
    EXPECT_EQ(out[0]["value"], "500000000000000000");
    EXPECT_EQ(out[2]["value"], "2500000000000000000");
}
