// The wallet routes' body records: what each reads and the reader's refusal texts.
#include <gtest/gtest.h>

#include <string>

#include "wallet/requests.hpp"

namespace json = quorral_utils::json;
using namespace vantelle_server::wallet;

namespace {

template <class T>
std::string refusal(std::string_view body) {
    auto r = json::from_str<T>(body);
    if (r) return "<accepted>";
    return r.error().message.value_or("");
}

struct Case {
    std::string body;
    std::string expected;  // full refusal text, location included
};

template <class T>
void expect_refusals(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(refusal<T>(c.body), c.expected) << "body: " << c.body;
}

}  // namespace

TEST(WalletRequestsTest, InitSeedDefaultsAndRefusals) {
    auto r = json::from_str<InitSeedRequest>(R"({"passphrase":"pw"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->passphrase, "pw");
    EXPECT_FALSE(r->force);
    auto a = json::from_str<InitSeedRequest>(R"(["only"])");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->passphrase, "only");
    EXPECT_FALSE(a->force);
    auto f = json::from_str<InitSeedRequest>(R"(["x", true])");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->force);
    auto empty = json::from_str<InitSeedRequest>(R"({"passphrase":""})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->passphrase, "");

    expect_refusals<InitSeedRequest>({
        {R"({"passphrase":"a","force":null})", "invalid type: null, expected a boolean at line 1 column 30"},
        {R"({"passphrase":"a","force":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
        {R"({"passphrase":"a","passphrase":"b"})", "duplicate field `passphrase` at line 1 column 30"},
        {R"({"passphrase":null,"passphrase":"b"})", "invalid type: null, expected a string at line 1 column 18"},
        {R"({"force":true})", "missing field `passphrase` at line 1 column 14"},
        {R"({"passphrase":7})", "invalid type: integer `7`, expected a string at line 1 column 15"},
        {R"([])", "invalid length 0, expected struct InitSeedRequest with 2 elements at line 1 column 2"},
        {R"(["a",false,1])", "trailing characters at line 1 column 12"},
        {R"(["a",])", "trailing comma at line 1 column 6"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"passphrase":"a"} x)", "trailing characters at line 1 column 20"},
        {R"({"passphrase":"a")", "EOF while parsing an object at line 1 column 17"},
        {R"({"passphrase":"a)", "EOF while parsing a string at line 1 column 16"},
        {R"({"passphrase" "a"})", "expected `:` at line 1 column 15"},
        {R"({"passphrase":"a" "b"})", "expected `,` or `}` at line 1 column 19"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"passphrase":"a",})", "trailing comma at line 1 column 19"},
    });
}

TEST(WalletRequestsTest, DuplicateFieldIsRefusedWhateverTheValues) {
    expect_refusals<ImportSeedRequest>({
        {R"({"mnemonic":"m","passphrase":"p","passphrase":"p"})", "duplicate field `passphrase` at line 1 column 45"},
    });
    expect_refusals<UnlockRequest>({
        {R"({"passphrase":"p","passphrase":"q"})", "duplicate field `passphrase` at line 1 column 30"},
    });
}

TEST(WalletRequestsTest, NonContainerBodiesNameTheRecord) {
    expect_refusals<UnlockRequest>({
        {"null", "invalid type: null, expected struct UnlockRequest at line 1 column 4"},
        {R"("pw")", "invalid type: string \"pw\", expected struct UnlockRequest at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct UnlockRequest at line 1 column 4"},
        {"0.5", "invalid type: floating point `0.5`, expected struct UnlockRequest at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
    });
}

// Every record's array-length wording, read from an empty array.
TEST(WalletRequestsTest, ArrayLengthTextsOfAllRecords) {
    auto text = [](std::string_view rec, int n) {
        return "invalid length 0, expected struct " + std::string(rec) + " with " + std::to_string(n) +
               (n == 1 ? " element" : " elements") + " at line 1 column 2";
    };
    EXPECT_EQ(refusal<InitSeedRequest>("[]"), text("InitSeedRequest", 2));
    EXPECT_EQ(refusal<ImportSeedRequest>("[]"), text("ImportSeedRequest", 2));
    EXPECT_EQ(refusal<UnlockRequest>("[]"), text("UnlockRequest", 1));
    EXPECT_EQ(refusal<ExportSeedRequest>("[]"), text("ExportSeedRequest", 1));
    EXPECT_EQ(refusal<SetColdRequest>("[]"), text("SetColdRequest", 1));
    EXPECT_EQ(refusal<SendRequest>("[]"), text("SendRequest", 4));
    EXPECT_EQ(refusal<TransferRequest>("[]"), text("TransferRequest", 4));
    EXPECT_EQ(refusal<WithdrawRequest>("[]"), text("WithdrawRequest", 2));
    EXPECT_EQ(refusal<FundAgentRequest>("[]"), text("FundAgentRequest", 3));
    EXPECT_EQ(refusal<RefundRequest>("[]"), text("RefundRequest", 3));
    EXPECT_EQ(refusal<CreateAgentRequest>("[]"), text("CreateAgentRequest", 1));
    EXPECT_EQ(refusal<SetNetworkRequest>("[]"), text("SetNetworkRequest", 1));
}

TEST(WalletRequestsTest, SendAndTransferFieldRules) {
    expect_refusals<TransferRequest>({{"{}", "missing field `from_wallet` at line 1 column 2"}});
    expect_refusals<SendRequest>({
        {"{}", "missing field `to_address` at line 1 column 2"},
        {R"({"to_address":"0x1","token":"USDT","amount":5})",
         "invalid type: integer `5`, expected a string at line 1 column 45"},
        {R"({"to_address":"0x1","token":"USDT","amount":0.5})",
         "invalid type: floating point `0.5`, expected a string at line 1 column 47"},
        {R"(["0x1","USDT"])", "invalid length 2, expected struct SendRequest with 4 elements at line 1 column 14"},
    });
    expect_refusals<WithdrawRequest>({{R"(["a","b","c"])", "trailing characters at line 1 column 10"}});

    auto s = json::from_str<SendRequest>(R"({"to_address":"0x1","token":"USDT","amount":"5","from_wallet":null})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->amount, "5");
    EXPECT_FALSE(s->from_wallet);
    auto arr = json::from_str<SendRequest>(R"(["0x1","USDT","0.5"])");
    ASSERT_TRUE(arr);
    EXPECT_FALSE(arr->from_wallet);
    auto full = json::from_str<SendRequest>(R"(["0x1","USDT","0.5","wallet-2"])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->from_wallet, "wallet-2");
}

TEST(WalletRequestsTest, CreateAgentLabelPresence) {
    auto none = json::from_str<CreateAgentRequest>("{}");
    auto null = json::from_str<CreateAgentRequest>(R"({"label":null})");
    auto empty = json::from_str<CreateAgentRequest>(R"({"label":""})");
    ASSERT_TRUE(none && null && empty);
    EXPECT_FALSE(none->label);
    EXPECT_FALSE(null->label);
    ASSERT_TRUE(empty->label);
    EXPECT_EQ(*empty->label, "");
    auto arr = json::from_str<CreateAgentRequest>(R"([null])");
    ASSERT_TRUE(arr);
    EXPECT_FALSE(arr->label);
}

TEST(WalletRequestsTest, UnknownKeysAreSkippedButMustBeWellFormed) {
    auto r = json::from_str<SetNetworkRequest>(R"({"extra":[1,{"a":[true]}],"network":"base"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->network, "base");
    EXPECT_EQ(refusal<SetNetworkRequest>(R"({"extra":[1,],"network":"base"})"), "trailing comma at line 1 column 13");
    // Keys match after escapes are decoded, and only exactly.
    auto esc = json::from_str<SetColdRequest>(R"({"addr\u0065ss":"x"})");
    ASSERT_TRUE(esc);
    EXPECT_EQ(esc->address, "x");
    EXPECT_EQ(refusal<SetColdRequest>(R"({"Address":"x"})"), "missing field `address` at line 1 column 15");
}

TEST(WalletRequestsTest, DeepNestingHitsTheRecursionLimit) {
    std::string deep = R"({"network":"base","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(refusal<SetNetworkRequest>(deep).rfind("recursion limit exceeded", 0), 0u)
        << refusal<SetNetworkRequest>(deep);
    std::string ok = R"({"network":"base","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_EQ(refusal<SetNetworkRequest>(ok), "<accepted>");
}
