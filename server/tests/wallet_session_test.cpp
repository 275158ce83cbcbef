#include "wallet/session.hpp"

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "state/user_action.hpp"
#include "test_support.hpp"
#include "wallet/manifest.hpp"

using namespace vantelle_server;
using test_support::TempHome;
using test_support::write_all;

namespace {
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

void write_seed(const TempHome& home, const char* passphrase) {
    auto enc = quorral_utils::crypto::EncryptedSeed::encrypt(kPhrase, passphrase);
    ASSERT_TRUE(enc) << enc.error().display();
    ASSERT_TRUE(enc->save(home.runtime() + "/seed.json"));
}

void write_manifest(std::vector<std::uint32_t> indexes) {
    wallet::WalletManifest m;
    for (auto i : indexes) m.wallets.push_back({i, i == 0 ? wallet::WalletType::Main : wallet::WalletType::Agent, "w"});
    ASSERT_TRUE(wallet::save_manifest(m));
}
}  // namespace

TEST(UnlockSeedTest, NoSeedFileGivesEmptySession) {
    TempHome home;
    auto s = wallet::unlock_seed("anything");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->evm_keys.empty());
    EXPECT_FALSE(s->seed);
}

// Known addresses of the standard test phrase (BIP-44 on both families).
TEST(UnlockSeedTest, DerivesEveryManifestEntry) {
    TempHome home;
    write_seed(home, "pw");
    write_manifest({0, 2});
    auto s = wallet::unlock_seed("pw");
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE(s->seed);
    EXPECT_EQ(s->seed->size(), 64u);
    EXPECT_EQ(s->evm_addresses.size(), 2u);
    EXPECT_TRUE(s->evm_addresses.contains("wallet-2"));
    EXPECT_FALSE(s->evm_addresses.contains("wallet-1"));
    EXPECT_EQ(s->evm_addresses["wallet-0"], "0x9858effd232b4033e47d90003d41ec34ecaeda94");
    EXPECT_EQ(s->solana_addresses["wallet-0"], "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(s->evm_keys["wallet-0"].size(), 32u);
    EXPECT_EQ(s->solana_keys["wallet-2"].size(), 32u);

    auto again = wallet::unlock_seed("pw");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->evm_keys["wallet-2"], s->evm_keys["wallet-2"]);

    auto wrong = wallet::unlock_seed("nope");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message->find("decryption failed"), std::string::npos) << *wrong.error().message;
}

TEST(UnlockSeedTest, BrokenManifestGivesSeedWithoutWallets) {
    TempHome home;
    write_seed(home, "pw");
    write_all(home.runtime() + "/wallets.json", "{\"wallets\":null}");
    auto s = wallet::unlock_seed("pw");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->seed);
    EXPECT_TRUE(s->evm_keys.empty() && s->solana_addresses.empty());
}

// The Unlock action installs the derived session.
TEST(UnlockSeedTest, UnlockActionInstallsSession) {
    TempHome home;
    write_seed(home, "pw");
    write_manifest({0});
    state::AppState s;
    auto a = state::read_user_action(R"({"type":"Unlock","passphrase":"pw"})");
    ASSERT_TRUE(a);
    s.handle_action(std::move(*a));
    EXPECT_TRUE(s.session_active);
    EXPECT_EQ(s.evm_addresses["wallet-0"], "0x9858effd232b4033e47d90003d41ec34ecaeda94");
    EXPECT_TRUE(s.seed);
}
