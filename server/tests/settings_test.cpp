/*
 * Checks how Settings is written to and read from JSON, how its accessors resolve the stored
 * network id, and how a partial update from read_settings_update is merged into current settings
 * by apply_to. Writing is checked for key count, key order and defaults. Reading is checked
 * against a table of accepted and refused texts, where each refusal message must contain a given
 * fragment. The update tests show that only the keys present in a body replace fields. They also
 * show that apply_to, not the reader, refuses a network id that is not in the table.
 */
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include "state/chain.hpp"

using namespace vantelle_server::state;
namespace json = quorral_utils::json;
using vantelle_server::chain::ChainFamily;

TEST(SettingsTest, DefaultsWriteAllKeysInOrder) {
    // Parsing into ordered_json keeps the keys in the order to_string wrote them, which the
    // key-order checks rely on; a plain nlohmann::json would sort them.
    auto v = nlohmann::ordered_json::parse(json::to_string(Settings{}));
    // 28 is the same element count quoted in the "[]" refusal message in ReadingRules.
    ASSERT_EQ(v.size(), 28u);
    std::vector<std::string> keys;
    for (auto& [k, _] : v.items()) keys.push_back(k);
    EXPECT_EQ(keys.front(), "cold_wallet_address");
    EXPECT_EQ(keys[10], "mining_auto_connect");
    EXPECT_EQ(keys.back(), "metrics_chart_preset");
    // These eight optional fields are written as explicit nulls rather than left out, which keeps
    // the key count at 28.
    for (auto k : {"cold_wallet_address", "custom_rpc_url", "domains_server_url", "erc20_gas_limit", "native_gas_limit",
                   "mining_device_id", "mining_device_name", "boxes_device_id"})
        EXPECT_TRUE(v[k].is_null()) << k;
    EXPECT_EQ(v["network"], "base");
    EXPECT_EQ(v["active_theme"], "ayu");
    EXPECT_EQ(v["mining_auto_connect"], true);
    EXPECT_EQ(v["chat_mining_running"], false);
    EXPECT_EQ(v["chat_mining_models"], nlohmann::ordered_json::array());
    EXPECT_EQ(v["metrics_window"], "24H");
    EXPECT_EQ(v["metrics_chart_preset"], "all");
    // to_string_sorted writes the same object with its keys in alphabetical order, so its first
    // and last keys differ from the written order checked above.
    auto sorted = nlohmann::ordered_json::parse(json::to_string_sorted(Settings{}));
    EXPECT_EQ(sorted.begin().key(), "active_theme");
    EXPECT_EQ(std::prev(sorted.end()).key(), "video_mining_running");
}

TEST(SettingsTest, ReadingRules) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part = "";
    };
    // A refused case only needs its error_part to appear somewhere in the message, because the
    // check uses find.
    const Case cases[] = {
        {"{}", true},
        {R"({"Network":"bsc"})", true},  // not one of the keys: skipped
        {R"({"unknown":{"deep":[1,2]}})", true},
        {"[null]", true},
        {R"({"erc20_gas_limit":0})", true},
        {R"({"erc20_gas_limit":18446744073709551615})", true},
        {R"({"custom_rpc_url":""})", true},
        {"[]", false, "invalid length 0, expected struct Settings with 28 elements"},
        {R"({"mining_auto_connect":null})", false, "invalid type: null, expected a boolean"},
        {R"({"network":null})", false, "invalid type: null"},
        {R"({"erc20_gas_limit":-1})", false, "invalid value: integer `-1`"},
        {R"({"erc20_gas_limit":1.5})", false, "invalid type: floating point"},
        {R"({"erc20_gas_limit":"100"})", false, "invalid type: string"},
        {R"({"theme":{},"theme":{}})", false, "missing field `background`"},
        {R"({"active_theme":"a","active_theme":"b"})", false, "duplicate field `active_theme`"},
        {R"({"theme":{"background":"#000"}})", false, "missing field `primary`"},
        {R"("base")", false, "expected struct Settings"},
    };
    // A failing row prints its text and, when the read was refused, the reader's message, so a
    // wrong expectation shows both the case and the reason.
    for (const auto& c : cases) {
        auto s = json::from_str<Settings>(c.text);
        EXPECT_EQ(s.has_value(), c.ok) << c.text << (s ? "" : " -> " + *s.error().message);
        if (!s) {
            EXPECT_NE(s.error().message->find(c.error_part), std::string::npos) << *s.error().message;
        }
    }
    // Absent keys keep their defaults. So "{}" and the one-element array "[null]", whose null
    // fills the first and optional field, both equal a default Settings.
    EXPECT_EQ(*json::from_str<Settings>("{}"), Settings{});
    EXPECT_EQ(*json::from_str<Settings>("[null]"), Settings{});
    // Key matching is case-sensitive: "Network" is skipped as unknown, and network stays at its
    // default of "base".
    EXPECT_EQ(json::from_str<Settings>(R"({"Network":"bsc"})")->network, "base");
    // An empty string is stored as given, not turned into null; EffectiveRpcUrl below shows how an
    // empty url is then resolved.
    EXPECT_EQ(json::from_str<Settings>(R"({"custom_rpc_url":""})")->custom_rpc_url, "");
    // A duplicated theme names the duplicate once the theme itself reads.
    auto theme = json::to_string(Theme{});
    // With two empty theme objects, the first error is a missing field inside the theme. Only when
    // each theme is complete does the reader reach the second key and report it as a duplicate.
    auto dup = json::from_str<Settings>("{\"theme\":" + theme + ",\"theme\":" + theme + "}");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message->find("duplicate field `theme`"), std::string::npos);
}

// Eight keys are given, two of them null, and the other twenty are absent. So mining_auto_connect
// keeps its true default and mining_device_id stays unset.
TEST(SettingsTest, ClientEightKeysReadWithOthersDefaulted) {
    auto s = json::from_str<Settings>(
        R"({"network":"bsc","custom_rpc_url":null,"theme":)" + json::to_string(Theme{}) +
        R"(,"active_theme":"ayu","erc20_gas_limit":null,"native_gas_limit":21000,"metrics_window":"7D","metrics_chart_preset":"cost"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->network, "bsc");
    EXPECT_EQ(s->native_gas_limit, 21000u);
    EXPECT_TRUE(s->mining_auto_connect);
    EXPECT_FALSE(s->mining_device_id);
}

TEST(SettingsTest, AccessorsResolveTheNetworkOrFallBackToBase) {
    struct Case {
        const char* network;
        const char* symbol;
        ChainFamily family;
        std::uint64_t chain_id;
    };
    // Ids are matched exactly against the network table. "bsc", "solana" and "polygon" find their
    // own rows, while "Ethereum", "Base" and "" find nothing and fall back to the base row, for
    // example chain id 8453 and symbol ETH. The solana row reports chain id 0.
    const Case cases[] = {
        {"bsc", "BNB", ChainFamily::Evm, 56},      {"solana", "SOL", ChainFamily::Solana, 0},
        {"polygon", "POL", ChainFamily::Evm, 137}, {"Ethereum", "ETH", ChainFamily::Evm, 8453},
        {"Base", "ETH", ChainFamily::Evm, 8453},   {"", "ETH", ChainFamily::Evm, 8453},
    };
    for (const auto& c : cases) {
        Settings s;
        s.network = c.network;
        EXPECT_EQ(s.native_symbol(), c.symbol) << c.network;
        EXPECT_EQ(s.family(), c.family) << c.network;
        EXPECT_EQ(s.chain_id(), c.chain_id) << c.network;
        auto row = vantelle_server::chain::network_by_id(c.network);
        // The expected url repeats the fallback rule: the default_rpc_url of network_by_id's row
        // when found, otherwise that of base_network(), since no custom url is set.
        EXPECT_EQ(s.effective_rpc_url(), (row ? *row : vantelle_server::chain::base_network()).default_rpc_url);
    }
}

TEST(SettingsTest, EffectiveRpcUrl) {
    Settings s;
    // An empty custom url counts as unset and gives the network default. A single space is
    // returned as is, so only exact emptiness triggers the fallback.
    s.custom_rpc_url = "";
    EXPECT_EQ(s.effective_rpc_url(), vantelle_server::chain::base_network().default_rpc_url);
    s.custom_rpc_url = " ";
    EXPECT_EQ(s.effective_rpc_url(), " ");
    s.custom_rpc_url = "http://127.0.0.1:8545";
    EXPECT_EQ(s.effective_rpc_url(), "http://127.0.0.1:8545");
}

TEST(SettingsUpdateTest, OnlyGivenKeysReplace) {
    Settings current;
    current.cold_wallet_address = "0xcold";
    current.mining_device_id = "dev";
    current.network = "bsc";
    current.erc20_gas_limit = 5;

    struct Case {
        const char* body;
        std::function<void(const Settings&)> check;
    };
    // Every body is read and applied to the same current value. An absent key keeps current's
    // field, a null clears an optional field, and a value replaces it.
    const Case cases[] = {
        {"{}", [&](const Settings& s) { EXPECT_EQ(s, current); }},
        {R"({"network":"solana"})",
         [&](const Settings& s) {
             EXPECT_EQ(s.network, "solana");
             EXPECT_EQ(s.cold_wallet_address, "0xcold");
             EXPECT_EQ(s.erc20_gas_limit, 5u);
         }},
        {R"({"erc20_gas_limit":null,"mining_device_id":"new"})",
         [&](const Settings& s) {
             EXPECT_FALSE(s.erc20_gas_limit);
             EXPECT_EQ(s.mining_device_id, "new");
             EXPECT_EQ(s.network, "bsc");
         }},
        // The array form gives its leading keys.
        {R"([null,"arbitrum"])",
         [&](const Settings& s) {
             // Position one is cold_wallet_address, so the null clears it. Position two is
             // network, and later fields such as mining_device_id keep current's values.
             EXPECT_FALSE(s.cold_wallet_address);
             EXPECT_EQ(s.network, "arbitrum");
             EXPECT_EQ(s.mining_device_id, "dev");
         }},
    };
    for (const auto& c : cases) {
        auto u = read_settings_update(c.body);
        ASSERT_TRUE(u) << c.body;
        auto merged = u->apply_to(current);
        ASSERT_TRUE(merged) << c.body;
        c.check(*merged);
    }
}

TEST(SettingsUpdateTest, UnknownNetworkIsRefused) {
    Settings current;
    // read_settings_update accepts each of these texts, and apply_to then refuses them. A
    // capitalised id, a leading space or an empty id does not match, and the message lists every
    // known id.
    for (auto bad : {"Ethereum", "BSC", " base", ""}) {
        auto u = read_settings_update(std::string(R"({"network":")") + bad + "\"}");
        ASSERT_TRUE(u);
        auto r = u->apply_to(current);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(*r.error().message,
                  std::string("unknown network '") + bad +
                      "': expected one of ethereum, hyperevm, arbitrum, monad, bsc, base, polygon, solana");
    }
    // A stored id outside the table does not block updates of other keys.
    current.network = "legacy";
    // When the body leaves network out, the stored id is not checked, so a theme change still
    // applies on top of "legacy".
    auto u = read_settings_update(R"({"active_theme":"carbon"})");
    ASSERT_TRUE(u && u->apply_to(current));
}

TEST(SettingsUpdateTest, ReaderRefusalsStillApply) {
    // Wrong array length, null for a boolean, a duplicate key and a bare number are already
    // refused by read_settings_update, before any merge.
    for (auto bad : {"[]", R"({"mining_auto_connect":null})", R"({"network":"a","network":"b"})", "7"})
        EXPECT_FALSE(read_settings_update(bad)) << bad;
}
