/*
 * Checks the network table returned by networks(), the lookups that map an id to a row or fall
 * back to Base, and the USDT contract address and decimals kept per chain. The tests index rows by
 * position, so changing the table's order breaks them.
 */
#include "state/chain.hpp"

#include <gtest/gtest.h>

using namespace vantelle_server::chain;

TEST(ChainTest, TableRows) {
    const auto& t = networks();
    const char* ids[] = {"ethereum", "hyperevm", "arbitrum", "monad", "bsc", "base", "polygon", "solana"};
    const std::uint64_t chain_ids[] = {1, 999, 42161, 143, 56, 8453, 137, 0};
    // The index doubles as the expected position in ids and chain_ids. Index 7 (solana) is the
    // only row expected in the Solana family, and its chain_id is 0.
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].id, ids[i]);
        EXPECT_EQ(t[i].chain_id, chain_ids[i]);
        EXPECT_TRUE(t[i].default_rpc_url.starts_with("https://")) << t[i].id;
        EXPECT_EQ(t[i].family, i == 7 ? ChainFamily::Solana : ChainFamily::Evm);
    }
    EXPECT_EQ(t[3].usdt_address, "0xe7cd86e13ac4309349f30b3435a9d337750fc82d");
    EXPECT_EQ(debug_text(ChainFamily::Evm), "Evm");
    EXPECT_EQ(debug_text(ChainFamily::Solana), "Solana");
}

TEST(ChainTest, LookupById) {
    EXPECT_EQ(network_by_id("base"), &networks()[5]);
    EXPECT_EQ(network_by_id("bsc"), &networks()[4]);
    // Matching is exact. A different case, surrounding spaces, the empty string and a long display
    // name all miss and give nullptr.
    for (auto miss : {"Base", "BASE", " base", "base ", "", "Binance Smart Chain"})
        EXPECT_EQ(network_by_id(miss), nullptr) << miss;
    EXPECT_EQ(network_by_id("solana"), &solana_network());
    // network_or_base returns a reference, so an unknown id falls back to the Base row instead of
    // null.
    EXPECT_EQ(&network_or_base("nope"), &base_network());
}

TEST(ChainTest, TokensPerChain) {
    EXPECT_EQ(contract_address(Token::Usdt, 0), "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
    EXPECT_EQ(contract_address(Token::Usdt, 56), "0x55d398326f99059fF775485246999027B3197955");
    // Chain 10 is not in the table, so the optional is empty. Chain 0 is Solana, whose USDT is a
    // mint address rather than a hex contract.
    EXPECT_FALSE(contract_address(Token::Usdt, 10));
    EXPECT_EQ(tokens_for_chain(8453).size(), 1u);
    EXPECT_EQ(tokens_for_chain(0).size(), 1u);
    EXPECT_TRUE(tokens_for_chain(5).empty());
    EXPECT_EQ(symbol(Token::Usdt), "USDT");
}

// BSC's USDT is an 18-decimal token; scaling it by 6 would move a trillionth
// of the amount.
TEST(ChainTest, UsdtDecimalsPerRow) {
    for (const auto& n : networks()) EXPECT_EQ(n.usdt_decimals, n.id == "bsc" ? 18 : 6) << n.id;
    EXPECT_EQ(token_decimals(Token::Usdt, 56), 18);
    EXPECT_EQ(token_decimals(Token::Usdt, 8453), 6);
    EXPECT_EQ(token_decimals(Token::Usdt, 0), 6);
    EXPECT_FALSE(token_decimals(Token::Usdt, 10));
}
