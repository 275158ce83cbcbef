/*
 * Tests the record and enum JSON mapping declared with QU_JSON_RECORD and QU_JSON_ENUM. Records
 * are read from objects, where unknown keys are ignored, or from positional arrays. Failures
 * report text with line and column, and integers convert exactly with range checks. Writers emit
 * fields in declared order, sorted by key, or pretty. Messages are compared as text, so changing
 * the parser's wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "quorral_utils/core/json.hpp"

namespace json = quorral_utils::json;

namespace demo {
enum class Kind { Main, Agent };
// Maps each enumerator to its JSON string; any other string is refused as an unknown variant
// listing these names.
QU_JSON_ENUM(Kind, {Kind::Main, "Main"}, {Kind::Agent, "Agent"})

struct SendRequest {
    std::optional<std::string> from_wallet;
    std::string to_address;
    std::string amount;
    bool force = false;
};
QU_JSON_RECORD(SendRequest, field("from_wallet", &SendRequest::from_wallet),
               field("to_address", &SendRequest::to_address), field("amount", &SendRequest::amount),
               field("force", &SendRequest::force, defaulted))

struct Unlock {
    std::string passphrase;
};
QU_JSON_RECORD(Unlock, field("passphrase", &Unlock::passphrase))

struct Numbers {
    std::uint64_t big = 0;
    std::int64_t neg = 0;
    std::uint8_t small = 0;
    double ratio = 0;
};
QU_JSON_RECORD(Numbers, field("big", &Numbers::big), field("neg", &Numbers::neg), field("small", &Numbers::small),
               field("ratio", &Numbers::ratio))

struct Entry {
    std::string id;
    Kind kind = Kind::Main;
    std::optional<std::string> solana;
    std::vector<std::string> tags;
    std::map<std::string, std::uint32_t> counts;
};
QU_JSON_RECORD(Entry, field("id", &Entry::id), field("kind", &Entry::kind),
               field("solana", &Entry::solana).skip_if_none(), field("tags", &Entry::tags),
               field("counts", &Entry::counts))
}  // namespace demo

using demo::SendRequest;

TEST(JsonRecordTest, ReadsObjectAndArrayForms) {
    // Unknown keys are skipped, even when their values are nested.
    auto a = json::from_str<SendRequest>(R"({"to_address":"0xab","amount":"5","extra":[1,{"x":2}]})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(a->from_wallet);
    EXPECT_EQ(a->to_address, "0xab");
    EXPECT_FALSE(a->force);

    // The array form fills fields in declaration order; three elements are enough because force is
    // defaulted.
    auto b = json::from_str<SendRequest>(R"(["w", "0xab", "5"])");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b->from_wallet, "w");

    auto c = json::from_str<SendRequest>(R"({"from_wallet":null,"to_address":"a","amount":"1","force":true})");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->force);
}

TEST(JsonRecordTest, RefusalTexts) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Columns are 1-based and point at the last byte consumed, with column 0 when nothing was
    // read; e.g. a repeated key fails at the end of the second key, column 30, rather than one
    // value overwriting the other.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `to_address` at line 1 column 2"},
        {R"({"to_address":"a","to_address":"b","amount":"1"})", "duplicate field `to_address` at line 1 column 30"},
        {R"({"to_address":"a","amount":5})", "invalid type: integer `5`, expected a string at line 1 column 28"},
        {R"({"to_address":"a","amount":"1","force":null})",
         "invalid type: null, expected a boolean at line 1 column 43"},
        {"null", "invalid type: null, expected struct SendRequest at line 1 column 4"},
        {R"("hi")", "invalid type: string \"hi\", expected struct SendRequest at line 1 column 4"},
        {"[]", "invalid length 0, expected struct SendRequest with 4 elements at line 1 column 2"},
        {R"(["a","b","c","d"])", "invalid type: string \"d\", expected a boolean at line 1 column 16"},
        {R"(["a","b","c",true,1])", "trailing characters at line 1 column 19"},
        {R"(["a","b","c",true,])", "trailing comma at line 1 column 19"},
        {R"({"to_address":"a","amount":"1"} x)", "trailing characters at line 1 column 33"},
        {R"({"to_address" "a"})", "expected `:` at line 1 column 15"},
        {R"({"to_address":"a" "amount":"1"})", "expected `,` or `}` at line 1 column 19"},
        {R"({"to_address":"a",})", "trailing comma at line 1 column 19"},
        {R"({"to_address":"a)", "EOF while parsing a string at line 1 column 16"},
        {R"({"to_address":"a")", "EOF while parsing an object at line 1 column 17"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {"{\n  \"amount\": \"1\"\n}", "missing field `to_address` at line 3 column 1"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<SendRequest>(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(*r.error().message, c.message) << c.body;
        // Parse errors carry the position in the message text, not in the error's line field.
        EXPECT_FALSE(r.error().line.has_value());
    }
    auto one = json::from_str<demo::Unlock>("[]");
    // The element count is pluralised: 1 element, 4 elements.
    EXPECT_EQ(*one.error().message, "invalid length 0, expected struct Unlock with 1 element at line 1 column 2");
}

TEST(JsonRecordTest, RecursionLimit) {
    // 126 brackets inside the outer object make 127 nesting levels, which pass; 128 levels fail.
    std::string deep127 = R"({"passphrase":"x","skip":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(json::from_str<demo::Unlock>(deep127));
    std::string deep128 = R"({"passphrase":"x","skip":)" + std::string(127, '[') + std::string(127, ']') + "}";
    auto r = json::from_str<demo::Unlock>(deep128);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message->find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRecordTest, IntegersAreExactAndStrict) {
    auto ok = json::from_str<demo::Numbers>(
        R"({"big":18446744073709551615,"neg":-9223372036854775808,"small":255,"ratio":2})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->big, 18446744073709551615ull);
    EXPECT_EQ(ok->neg, INT64_MIN);
    EXPECT_EQ(ok->ratio, 2.0);

    struct Case {
        std::string body, message;
    };
    // A number with a fraction is never taken as an integer, a u64 overflow is read as floating
    // point and refused as that type, and leading zeros are an invalid number. Only the prefix is
    // compared because positions follow it.
    const Case cases[] = {
        {R"({"big":1.0,"neg":0,"small":0,"ratio":0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"big":-1,"neg":0,"small":0,"ratio":0})", "invalid value: integer `-1`, expected u64"},
        {R"({"big":0,"neg":0,"small":256,"ratio":0})", "invalid value: integer `256`, expected u8"},
        {R"({"big":"1","neg":0,"small":0,"ratio":0})", "invalid type: string \"1\", expected u64"},
        {R"({"big":18446744073709551616,"neg":0,"small":0,"ratio":0})", "invalid type: floating point"},
        {R"({"big":01,"neg":0,"small":0,"ratio":0})", "invalid number"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<demo::Numbers>(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().message->rfind(c.message, 0), 0u) << c.body << " -> " << *r.error().message;
    }
}

TEST(JsonRecordTest, EnumsAndContainers) {
    auto e = json::from_str<demo::Entry>(R"({"id":"wallet-0","kind":"Agent","tags":["a"],"counts":{"b":2,"a":1}})");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->kind, demo::Kind::Agent);
    auto bad = json::from_str<demo::Entry>(R"({"id":"x","kind":"Other","tags":[],"counts":{}})");
    ASSERT_FALSE(bad);
    // The unknown-variant text lists every allowed name in declared order.
    EXPECT_EQ(bad.error().message->rfind("unknown variant `Other`, expected `Main` or `Agent`", 0), 0u);
}

TEST(JsonWriterTest, DeclaredSortedAndPretty) {
    demo::Entry e{"wallet-1", demo::Kind::Main, std::nullopt, {}, {{"z", 1}, {"a", 2}}};
    // to_string keeps the declared field order, map keys come out sorted either way, and an empty
    // optional marked skip_if_none is left out.
    EXPECT_EQ(json::to_string(e), R"({"id":"wallet-1","kind":"Main","tags":[],"counts":{"a":2,"z":1}})");
    // to_string_sorted also orders the record's own keys.
    EXPECT_EQ(json::to_string_sorted(e), R"({"counts":{"a":2,"z":1},"id":"wallet-1","kind":"Main","tags":[]})");
    e.solana = "Sol\xC3\xA9";
    e.counts.clear();
    EXPECT_EQ(json::to_string_pretty(e),
              "{\n  \"id\": \"wallet-1\",\n  \"kind\": \"Main\",\n  \"solana\": \"Sol\xC3\xA9\",\n  \"tags\": [],\n"
              "  \"counts\": {}\n}");
    SendRequest s;
    // Without skip_if_none an empty optional is written as null, and unset fields keep their
    // defaults.
    EXPECT_EQ(json::to_string(s), R"({"from_wallet":null,"to_address":"","amount":"","force":false})");
}

TEST(JsonWriterTest, RoundTrip) {
    // The quote, newline and backslash in the id must be escaped by the writer and restored by the
    // reader.
    demo::Entry e{"id\"\n\\", demo::Kind::Agent, "s", {"x", "y"}, {{"k", 7}}};
    auto back = json::from_str<demo::Entry>(json::to_string_pretty(e));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->id, e.id);
    EXPECT_EQ(back->tags, e.tags);
    EXPECT_EQ(back->counts, e.counts);
    EXPECT_EQ(back->solana, e.solana);
}
