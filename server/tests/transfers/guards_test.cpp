// The checks shared by the transfer routes.
#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "transfers/guards.hpp"
#include "wallet/manifest.hpp"

using namespace vantelle_server;
using namespace vantelle_server::wallet;

// Strings of up to ten characters come back whole. From eleven characters on, the first six and
// the last four are kept around "...", so "0123456789a" becomes "012345...789a".
TEST(TransferGuardsTest, ShortenAddress) {
    EXPECT_EQ(shorten_address("0x9858effd232b4033e47d90003d41ec34ecaeda94"), "0x9858...da94");
    EXPECT_EQ(shorten_address("0123456789"), "0123456789");
    EXPECT_EQ(shorten_address("0123456789a"), "012345...789a");
    EXPECT_EQ(shorten_address(""), "");
}

// The manifest marks index 0 as Main and indexes 1 and 4294967295 (the largest uint32) as Agent,
// so only ids naming those two indexes can pass.
TEST(TransferGuardsTest, AgentWalletIds) {
    WalletManifest m{
        {{0, WalletType::Main, "Main Wallet"}, {1, WalletType::Agent, "a1"}, {4294967295u, WalletType::Agent, "top"}}};
    struct Case {
        const char* id;
        std::optional<std::uint32_t> index;
    } cases[] = {
        {"wallet-1", 1},           {"wallet-01", 1},  {"wallet-+1", 1},  {"wallet-4294967295", 4294967295u},
        {"wallet-0", {}},          {"wallet-7", {}},  {"wallet-", {}},   {"wallet-x", {}},
        {"wallet-4294967296", {}}, {"wallet--1", {}}, {"wallet-1 ", {}}, {"Wallet-1", {}},
        {"wallet-++1", {}},        {"", {}},
    };
    // The suffix parse accepts leading zeros and a single plus sign. It refuses index 0 (Main),
    // index 7 (absent from the manifest), overflow past uint32, a minus, a trailing space, a
    // capital W and two pluses. Every refusal carries the same 403 text, so a malformed id cannot
    // be told apart from a non-agent one.
    for (const auto& c : cases) {
        auto r = require_agent_wallet(c.id, m);
        if (c.index) {
            ASSERT_TRUE(r) << c.id;
            EXPECT_EQ(*r, *c.index) << c.id;
        } else {
            ASSERT_FALSE(r) << c.id;
            EXPECT_EQ(r.error().status, 403u);
            EXPECT_EQ(r.error().message, "operation restricted to agent wallets");
        }
    }
}

TEST(TransferGuardsTest, TransferableTokens) {
    struct Case {
        const char* network;
        const char* token;
        int native;  // 1 native, 0 USDT, -1 refused
    } cases[] = {
        {"base", "ETH", 1},
        {"base", "eth", 1},
        {"base", "usdt", 0},
        {"base", "UsDt", 0},
        {"base", "SOL", -1},
        {"base", " USDT", -1},
        {"bsc", "bnb", 1},
        {"bsc", "ETH", -1},
        {"solana", "sol", 1},
        {"solana", "ETH", -1},
        {"polygon", "POL", 1},
        {"hyperevm", "hype", 1},
        {"monad", "mon", 1},
        {"nowhere", "eth", 1},
        {"nowhere", "BNB", -1},
        {"base",
         "u\xC5\xBF"
         "dt",
         0},
    };
    // Token names match case-insensitively per network, but a leading space is not trimmed. The
    // unknown network "nowhere" still takes ETH as native while refusing BNB.
    for (const auto& c : cases) {
        state::Settings s;
        s.network = c.network;
        auto r = validate_transferable_token(c.token, s);
        if (c.native < 0) {
            ASSERT_FALSE(r) << c.network << " " << c.token;
            EXPECT_EQ(r.error().status, 400u);
            // The refusal echoes the token exactly as the caller wrote it.
            EXPECT_EQ(r.error().message, std::string("unsupported token: ") + c.token);
        } else {
            ASSERT_TRUE(r) << c.network << " " << c.token;
            // The result is true for the network's native coin and false for USDT.
            EXPECT_EQ(*r, c.native == 1) << c.network << " " << c.token;
        }
    }
}

// The sender needs both a key and an address in the maps of the chosen family. Here wallet-1 has a
// key but no address, and wallet-0 has only an address on the Solana side. Ids are looked up
// exactly as given, so "wallet-00" is not found, unlike require_agent_wallet, which reads
// "wallet-01" as index 1.
TEST(TransferGuardsTest, ResolveSenderNeedsBothMaps) {
    state::AppState st;
    st.evm_keys["wallet-0"] = quorral_utils::crypto::SecretBytes(32, 7);
    st.evm_addresses["wallet-0"] = "0xabc";
    st.evm_keys["wallet-1"] = quorral_utils::crypto::SecretBytes(32, 8);
    st.solana_addresses["wallet-0"] = "Sol";
    auto s = resolve_sender(st, "wallet-0", chain::ChainFamily::Evm);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->address, "0xabc");
    EXPECT_EQ(s->key, quorral_utils::crypto::SecretBytes(32, 7));
    EXPECT_FALSE(resolve_sender(st, "wallet-1", chain::ChainFamily::Evm));     // no address
    EXPECT_FALSE(resolve_sender(st, "wallet-0", chain::ChainFamily::Solana));  // no key
    EXPECT_FALSE(resolve_sender(st, "wallet-00", chain::ChainFamily::Evm));
}
