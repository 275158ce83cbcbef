/*
 * Tests that unlock_seed decrypts the seed file under a temporary home and derives keys and
 * addresses for exactly the indexes the manifest lists. They also check that a wrong passphrase or
 * an unreadable manifest fails the unlock, while a missing seed file gives an empty session.
 * Further tests check that AppState keeps its master key only while the main wallet's address
 * matches, with the external identity compared regardless of letter case. The last test reads the
 * Unlock user action from JSON and checks that it installs the derived session into shared state.
 * The helpers below write the encrypted seed and the manifest, and each test writes them before
 * calling unlock_seed.
 */
#include "wallet/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_data.hpp"
#include "state/app_state.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "state/user_action.hpp"
#include "test_support.hpp"
#include "wallet/manifest.hpp"
#include "wallet/routes.hpp"

using namespace vantelle_server;
using test_support::TempHome;
using test_support::write_all;

namespace {
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Encrypts the fixed phrase under the given passphrase and saves it as seed.json in the home's
// runtime directory, where unlock_seed finds it.
void write_seed(const TempHome& home, const char* passphrase) {
    auto enc = quorral_utils::crypto::EncryptedSeed::encrypt(kPhrase, passphrase);
    ASSERT_TRUE(enc) << enc.error().display();
    ASSERT_TRUE(enc->save(home.runtime() + "/seed.json"));
}

// Index 0 becomes the Main wallet and every other index an Agent, all labelled "w".
void write_manifest(std::vector<std::uint32_t> indexes) {
    wallet::WalletManifest m;
    for (auto i : indexes) m.wallets.push_back({i, i == 0 ? wallet::WalletType::Main : wallet::WalletType::Agent, "w"});
    ASSERT_TRUE(wallet::save_manifest(m));
}
}  // namespace

// Without a seed.json the unlock succeeds whatever the passphrase, with no keys and no seed.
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
    // The seed is 64 bytes, and each derived private key is 32 bytes on both chains.
    EXPECT_EQ(s->seed->size(), 64u);
    // Only the listed indexes are derived: 0 and 2 are present, and 1 is absent although it lies
    // between them.
    EXPECT_EQ(s->evm_addresses.size(), 2u);
    EXPECT_TRUE(s->evm_addresses.contains("wallet-2"));
    EXPECT_FALSE(s->evm_addresses.contains("wallet-1"));
    EXPECT_EQ(s->evm_addresses["wallet-0"], "0x9858effd232b4033e47d90003d41ec34ecaeda94");
    EXPECT_EQ(s->solana_addresses["wallet-0"], "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(s->evm_keys["wallet-0"].size(), 32u);
    EXPECT_EQ(s->solana_keys["wallet-2"].size(), 32u);

    // A second unlock derives the same key bytes for the same index, so derivation depends only on
    // the seed and the index.
    auto again = wallet::unlock_seed("pw");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->evm_keys["wallet-2"], s->evm_keys["wallet-2"]);

    // A wrong passphrase fails the whole unlock, with a message that contains "decryption failed".
    auto wrong = wallet::unlock_seed("nope");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message->find("decryption failed"), std::string::npos) << *wrong.error().message;
}

// A manifest that exists but does not read refuses the unlock instead of opening
// a session that a later save would turn into the only record of the wallets.
TEST(UnlockSeedTest, UnreadableManifestRefusesTheUnlock) {
    TempHome home;
    write_seed(home, "pw");
    // The cases are a null list, an empty file and an entry without its type and label; each error
    // begins with the fixed prefix checked below.
    for (const char* text : {"{\"wallets\":null}", "", "{\"wallets\":[{\"index\":0}]}"}) {
        write_all(home.runtime() + "/wallets.json", text);
        auto s = wallet::unlock_seed("pw");
        ASSERT_FALSE(s) << text;
        EXPECT_EQ(s.error().message->rfind("could not read the wallet manifest || ", 0), 0u) << *s.error().message;
    }
    std::filesystem::remove(home.runtime() + "/wallets.json");
    auto none = wallet::unlock_seed("pw");  // no manifest at all: the seed without wallets
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->seed);
    EXPECT_TRUE(none->evm_keys.empty());
}

// Addresses as ethers derives them (testing/backend/signature_vectors.js).
TEST(UnlockSeedTest, AgentIndexesMatchEthers) {
    TempHome home;
    write_seed(home, "pw");
    write_manifest({0, 1, 5});
    auto s = wallet::unlock_seed("pw");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->evm_addresses["wallet-1"], "0x6fac4d18c912343bf86fa7049364dd4e424ab9c0");
    EXPECT_EQ(s->evm_addresses["wallet-5"], "0xa40cfbfc8534ffc84e20a7d8bbc3729b26a35f6f");
}

// Reopening with the same wallet-0 address keeps master_key, while a different main address clears
// it.
TEST(MainIdentityTest, OpeningAnotherMainWalletDropsTheBackendKey) {
    state::AppState st;
    wallet::WalletSession a;
    a.evm_addresses["wallet-0"] = "0xaaa";
    st.open_wallet_session(std::move(a));
    st.master_key = "key-a";
    wallet::WalletSession a2;
    a2.evm_addresses["wallet-0"] = "0xaaa";
    st.open_wallet_session(std::move(a2));  // same main wallet: the key stays
    EXPECT_EQ(st.master_key, "key-a");
    wallet::WalletSession b;
    b.evm_addresses["wallet-0"] = "0xbbb";
    st.open_wallet_session(std::move(b));
    EXPECT_FALSE(st.master_key);

    state::AppState ext;  // an external identity with the same address, other letter case
    ext.external_address = "0xBBB";
    ext.master_key = "key-ext";
    wallet::WalletSession b2;
    b2.evm_addresses["wallet-0"] = "0xbbb";
    ext.open_wallet_session(std::move(b2));
    // The external address differs from the session's only in letter case, and the key survives.
    EXPECT_EQ(ext.master_key, "key-ext");
}

// The Unlock action installs the derived session.
TEST(UnlockSeedTest, UnlockActionInstallsSession) {
    TempHome home;
    write_seed(home, "pw");
    write_manifest({0});
    // The passphrase travels from a parsed JSON action into unlock_from_action, which runs against
    // AppData built on a fresh SharedState.
    auto app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Tui);
    auto a = state::read_user_action(R"({"type":"Unlock","passphrase":"pw"})");
    ASSERT_TRUE(a);
    test_support::run_sync(
        wallet::unlock_from_action(*app, std::move(std::get<state::action::Unlock>(a->value).passphrase)));
    // The session shows up on AppState itself: session_active is set, and the addresses and seed
    // are copied in.
    auto guard = app->state->try_write();
    state::AppState& s = **guard;
    EXPECT_TRUE(s.session_active);
    EXPECT_EQ(s.evm_addresses["wallet-0"], "0x9858effd232b4033e47d90003d41ec34ecaeda94");
    EXPECT_TRUE(s.seed);
}
