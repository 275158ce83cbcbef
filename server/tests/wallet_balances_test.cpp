// Balance queries against a local EVM node, and the reading rules of chain answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "state/shared.hpp"
#include "support/peers.hpp"
#include "wallet/balances.hpp"
#include "wallet/manifest.hpp"

using namespace vantelle_server::wallet;

namespace {
template <class T>
T run(boost::asio::awaitable<T> aw) {
    return test_support::run_sync(std::move(aw));
}
}  // namespace

TEST(BalanceTextTest, HexQuantities) {
    struct Case {
        std::string hex;
        unsigned decimals;
        std::string text;
    } cases[] = {
        {"0x", 18, "0.00"},
        {"0x0", 18, "0.00"},
        {"0x0000", 18, "0.00"},
        {"", 18, "0.00"},
        {"0xde0b6b3a7640000", 18, "1.00"},
        {"0x1", 18, "0.000000000000000001"},
        {"0x0x1f", 0, "31.0"},
        {"0x989680", 6, "10.00"},
        {"0x" + std::string(96, '1'), 6, "0.00"},  // longer than 32 bytes
        {"0x" + std::string(66, '1'), 6, "0.00"},
        {"0xzz", 6, "0.00"},
        {"0x" + std::string(64, '0'), 6, "0.00"},
        {"0x00000000000000000000000000000000000000000000000000000000000f4240", 6, "1.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(balance_from_hex(c.hex, c.decimals), c.text) << c.hex;
}

TEST(BalanceTextTest, SolanaTokenAccounts) {
    auto account = [](nlohmann::json amount, nlohmann::json decimals) {
        return nlohmann::json{
            {"pubkey", "x"},
            {"account",
             {{"data", {{"parsed", {{"info", {{"tokenAmount", {{"amount", amount}, {"decimals", decimals}}}}}}}}}}}};
    };
    struct Case {
        nlohmann::json result;
        std::string text;
    } cases[] = {
        {{{"value", nlohmann::json::array()}}, "0.00"},
        {{{"value", {account("1500000", 6)}}}, "1.50"},
        {{{"value", {account("+5000000", 6)}}}, "5.00"},
        {{{"value", {account("-5", 6)}}}, "0.00"},
        {{{"value", {account("abc", 6)}}}, "0.00"},
        {{{"value", {account(5, 6)}}}, "0.00"},
        {{{"value", {account("18446744073709551616", 6)}}}, "0.00"},
        {{{"value", {account("7", "x")}}}, "7.0"},
        {{{"value", {account("1500000", 6), account("9000000", 6)}}}, "1.50"},
        {{{"value", {{{"account", {{"data", "raw"}}}}}}}, "0.00"},
        {nlohmann::json::array(), "0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(solana_token_balance_from_result(c.result), c.text) << c.result.dump();
}

// What the node holds, read back through the same calls the refresh makes.
TEST(EvmBalanceQueryTest, NativeAndTokenBalancesFromTheNode) {
    test_support::EvmNode node(8453);
    const std::string usdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";
    const std::string owner = "0x9858effd232b4033e47d90003d41ec34ecaeda94";
    node.place_token(usdt, 6);
    node.mint(usdt, owner, "12345678");
    node.set_balance(owner, "0x14d1120d7b160000");  // 1.5 ETH

    EXPECT_EQ(run(query_native_balance(node.url(), owner)), "1.50");
    EXPECT_EQ(run(query_erc20_balance(node.url(), usdt, 6, owner)), "12.345678");
    // An owner that is not an address asks nothing; a silent contract reads zero.
    EXPECT_EQ(run(query_erc20_balance(node.url(), usdt, 6, "not-an-address")), "0.00");
    EXPECT_EQ(run(query_native_balance("http://127.0.0.1:9", owner)), "0.00");

    // The whole refresh: manifest order, session addresses, the external path.
    test_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ASSERT_TRUE(save_manifest(
        {{{0, WalletType::Main, "Main Wallet"}, {1, WalletType::Agent, "a"}, {7, WalletType::Agent, "gone"}}}));
    const std::string agent = "0x6fac4d18c912343bf86fa7049364dd4e424ab9c0";
    node.mint(usdt, agent, "3000000");
    vantelle_server::state::SharedState shared;
    {
        auto st = shared.try_write();
        WalletSession session;
        session.evm_addresses["wallet-0"] = owner;
        session.evm_addresses["wallet-1"] = agent;
        session.solana_addresses["wallet-0"] = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
        (*st)->open_wallet_session(std::move(session));
        (*st)->settings.network = "base";
        (*st)->settings.custom_rpc_url = node.url();
    }
    run(refresh_all_balances(shared));
    auto list = (*shared.try_read())->wallets;
    ASSERT_EQ(list.size(), 2u);  // wallet-7 has no keys in the session
    EXPECT_EQ(list[0].id, "wallet-0");
    EXPECT_EQ(list[0].solana_address, "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(list[0].balances, (std::vector<TokenBalance>{{"USDT", "12.345678"}, {"ETH", "1.50"}}));
    EXPECT_EQ(list[1].label, "a");
    EXPECT_FALSE(list[1].solana_address);
    EXPECT_EQ(list[1].balances, (std::vector<TokenBalance>{{"USDT", "3.00"}, {"ETH", "0.00"}}));

    {
        auto st = shared.try_write();
        (*st)->drop_wallet_session();
        (*st)->external_address = owner;
    }
    run(refresh_all_balances(shared));
    list = (*shared.try_read())->wallets;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].label, "External Wallet");
    EXPECT_EQ(list[0].id, "wallet-0");
    EXPECT_FALSE(list[0].solana_address);
    (*shared.try_write())->settings.network = "solana";
    run(refresh_all_balances(shared));
    EXPECT_TRUE((*shared.try_read())->wallets.empty());
}
