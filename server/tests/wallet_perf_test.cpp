// Timings of an unlock and of a wallet-list refresh. Not part of the normal run:
//   server_tests --gtest_also_run_disabled_tests --gtest_filter='WalletPerf*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "quorral_utils/crypto/crypto.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "wallet/balances.hpp"
#include "wallet/manifest.hpp"
#include "wallet/session.hpp"

using namespace vantelle_server::wallet;
namespace crypto = quorral_utils::crypto;
using Clock = std::chrono::steady_clock;

namespace {
const char* kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

WalletManifest manifest_of(std::uint32_t agents) {
    WalletManifest m = main_only_manifest();
    for (std::uint32_t i = 1; i <= agents; ++i) m.wallets.push_back({i, WalletType::Agent, "a"});
    return m;
}
}  // namespace

TEST(WalletPerfTest, DISABLED_UnlockWithOneAndFiftyAgents) {
    test_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(home.path() + "/.vantelle");
    auto enc = crypto::EncryptedSeed::encrypt(kPhrase, "pw");
    ASSERT_TRUE(enc && enc->save(*seed_path()));
    auto t0 = Clock::now();
    ASSERT_TRUE(enc->decrypt("pw"));
    double decrypt = ms_since(t0);
    for (std::uint32_t agents : {1u, 50u}) {
        ASSERT_TRUE(save_manifest(manifest_of(agents)));
        auto t = Clock::now();
        auto s = unlock_seed("pw");
        double total = ms_since(t);
        ASSERT_TRUE(s);
        std::printf("unlock with %u agent wallet(s): %.1f ms (decryption alone %.1f ms, the rest %.1f ms)\n", agents,
                    total, decrypt, total - decrypt);
    }
}

TEST(WalletPerfTest, DISABLED_RefreshOfTwentyWallets) {
    test_support::EvmNode node(8453);
    test_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ASSERT_TRUE(save_manifest(manifest_of(19)));
    auto seed = crypto::mnemonic_to_seed(kPhrase);
    vantelle_server::state::SharedState shared;
    {
        auto st = shared.try_write();
        WalletSession session;
        for (std::uint32_t i = 0; i < 20; ++i)
            session.evm_addresses[wallet_id(i)] = crypto::derive_evm_key_at_index(crypto::view(*seed), i)->address;
        (*st)->open_wallet_session(std::move(session));
        (*st)->settings.custom_rpc_url = node.url();
    }
    auto t1 = Clock::now();
    test_support::run_sync(query_native_balance(node.url(), "0x9858effd232b4033e47d90003d41ec34ecaeda94"));
    double single = ms_since(t1);
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        test_support::run_sync(refresh_all_balances(shared));
        std::printf("refresh of 20 wallets (40 queries): %.1f ms; one query alone: %.1f ms\n", ms_since(t), single);
    }
    EXPECT_EQ((*shared.try_read())->wallets.size(), 20u);
}
