// The wallet routes of the real server binary, with HOME in a temporary
// directory, the stand-in backend and, for balances, a local EVM node and the
// Solana stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/peers.hpp"
#include "support/wire.hpp"

using namespace std::chrono_literals;
using test_support::BackendStandIn;
using test_support::Process;
using test_support::TempDir;

namespace {

// These 12-word phrases are imported below. The addresses that follow are what the server must
// derive from them.
const char* kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* kLegal = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// EVM addresses of those phrases as ethers derives them (testing/backend/signature_vectors.js).
const char* kAbandon0 = "0x9858effd232b4033e47d90003d41ec34ecaeda94";
// Indices 1 and 2 of the same phrase. Agents created one after another get the next indices after
// the main wallet at 0.
const char* kAbandon1 = "0x6fac4d18c912343bf86fa7049364dd4e424ab9c0";
const char* kAbandon2 = "0xb6716976a3ebe8d39aceb04372f22ff8e6802d7a";
const char* kLegal0 = "0x58a57ed9d8d624cbd12e2c467d34787555bb1b25";
// The Base USDT address. The EVM node places a 6-decimal token contract here.
const char* kBaseUsdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True only for exactly n lowercase hex digits. An uppercase digit fails, so it also checks the
// server's casing.
bool is_hex(const std::string& s, std::size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Keeps only the permission bits. If stat fails, st stays zeroed and the result is 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Starts the server like the process tests' helper, but takes the backend URL and sets debug
// logging. Readiness waits only on the REST port.
class WalletServer {
public:
    // Draws again until the two ports differ.
    explicit WalletServer(const std::string& backend_url) : rest_(wire::free_port()), ws_(wire::free_port()) {
        while (ws_ == rest_) ws_ = wire::free_port();
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{SERVER_BINARY},
            std::map<std::string, std::optional<std::string>>{{"HOME", home_.path()},
                                                              {"VANTELLE_REST_PORT", std::to_string(rest_)},
                                                              {"VANTELLE_WS_PORT", std::to_string(ws_)},
                                                              {"VANTELLE_BACKEND_URL", backend_url},
                                                              {"SPDLOG_LEVEL", "debug"}},
            home_.path() + "/stderr.txt");
        ready_ = wire::wait_listening(rest_);
    }
    bool ready() const { return ready_; }
    std::string runtime() const { return home_.path() + "/.vantelle"; }
    std::string log() const { return slurp(runtime() + "/server.log"); }

    // Adds a bearer header only when a token is given, and sets the JSON content type on every
    // POST, even one with an empty body.
    test_support::HttpReply call(const std::string& method, const std::string& path, const std::string& body = "",
                                 const std::string& token = "") const {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
        if (method == "POST") headers.push_back({"Content-Type", "application/json"});
        return test_support::http(rest_, method, path, body, headers);
    }
    // Serialises the JSON body before sending it through call.
    test_support::HttpReply post(const std::string& path, const nlohmann::json& body,
                                 const std::string& token = "") const {
        return call("POST", path, body.dump(), token);
    }
    test_support::HttpReply get(const std::string& path, const std::string& token = "") const {
        return call("GET", path, "", token);
    }

private:
    // home_ is declared first, so its path is valid in the constructor body and it outlives proc_.
    TempDir home_;
    unsigned rest_, ws_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
};

// Collects paths whose file name starts with name + "." and ends in ".bak". For example, a file
// "seed.json.X.bak" matches name "seed.json", while "seed.json" itself does not. The list is
// sorted for a stable order.
std::vector<std::string> backups_of(const std::string& dir, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        auto f = e.path().filename().string();
        if (f.rfind(name + ".", 0) == 0 && f.ends_with(".bak")) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(WalletServerTest, CreateUnlockLockAndExport) {
    BackendStandIn backend;
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    // A fresh home reports no wallets.
    EXPECT_EQ(s.get("/api/wallet/exists").json(), (nlohmann::json{{"has_wallets", false}}));

    // No seed: a clear refusal and no token.
    auto none = s.post("/api/wallet/unlock", {{"passphrase", "x"}});
    // Unlocking before any seed exists gives 400 with a message, and no token.
    EXPECT_EQ(none.status, 400u);
    EXPECT_EQ(none.json(), (nlohmann::json{{"error", "no seed phrase found -- create or import a wallet first"}}));

    auto created = s.post("/api/wallet/init-seed", {{"passphrase", "pw"}});
    ASSERT_EQ(created.status, 200u) << created.body;
    // address must be the very first key of the reply body.
    EXPECT_EQ(created.body.find("{\"address\":"), 0u);
    auto c = created.json();
    std::string phrase = c["mnemonic"], token1 = c["admin_token"], address = c["address"];
    // 11 spaces mean 12 words.
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
    EXPECT_TRUE(is_hex(token1, 64));
    EXPECT_TRUE(address.starts_with("0x") && is_hex(address.substr(2), 40));
    EXPECT_EQ(c["status"], "ok");
    // The seed file is written readable and writable by its owner only.
    EXPECT_EQ(mode_of(s.runtime() + "/seed.json"), 0600u);
    auto manifest = nlohmann::json::parse(slurp(s.runtime() + "/wallets.json"));
    EXPECT_EQ(manifest,
              nlohmann::json::parse(R"({"wallets":[{"index":0,"wallet_type":"Main","label":"Main Wallet"}]})"));
    EXPECT_EQ(s.get("/api/wallet/exists").json()["has_wallets"], true);

    // The backend saw a login whose signature it recovered to the main address.
    auto logins = backend.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["address"], address);

    // A second init-seed without force is refused with 409, leaving the first seed in place.
    EXPECT_EQ(s.post("/api/wallet/init-seed", {{"passphrase", "pw"}}).status, 409u);
    // Exporting needs both a valid token and the right passphrase. Without a token it is 401
    // before the passphrase matters.
    EXPECT_EQ(s.post("/api/wallet/export-seed", {{"passphrase", "nope"}}, token1).json(),
              (nlohmann::json{{"error", "wrong passphrase"}}));
    EXPECT_EQ(s.post("/api/wallet/export-seed", {{"passphrase", "pw"}}, token1).json()["mnemonic"], phrase);
    EXPECT_EQ(s.post("/api/wallet/export-seed", {{"passphrase", "pw"}}).status, 401u);

    // A wrong passphrase closes the session and revokes every token.
    auto wrong = s.post("/api/wallet/unlock", {{"passphrase", "nope"}});
    // The wrong passphrase gives 400. As the next check shows, it also revokes token1.
    EXPECT_EQ(wrong.status, 400u);
    EXPECT_NE(wrong.json()["error"].get<std::string>().find("decryption failed (wrong passphrase?)"),
              std::string::npos);
    EXPECT_EQ(s.get("/api/wallet/all", token1).status, 401u);

    // A correct unlock issues a new token and counts the wallets it opened.
    auto right = s.post("/api/wallet/unlock", {{"passphrase", "pw"}});
    ASSERT_EQ(right.status, 200u);
    auto r = right.json();
    EXPECT_EQ(r["address"], address);
    EXPECT_EQ(r["wallets_unlocked"], 1);
    std::string token2 = r["admin_token"];
    EXPECT_EQ(s.get("/api/wallet/all", token2).status, 200u);

    // Locking revokes token2, so a second lock with it is 401.
    EXPECT_EQ(s.post("/api/wallet/lock", nlohmann::json::object(), token2).json(), (nlohmann::json{{"status", "ok"}}));
    EXPECT_EQ(s.get("/api/wallet/all", token2).status, 401u);
    EXPECT_EQ(s.post("/api/wallet/lock", nlohmann::json::object(), token2).status, 401u);
    auto log = s.log();
    EXPECT_NE(log.find("Seed phrase initialized, main wallet: " + address), std::string::npos);
    EXPECT_NE(log.find("Wallet session unlocked (1 wallets, 1 active admin tokens)"), std::string::npos);
    EXPECT_NE(log.find("Wallet session locked"), std::string::npos);
    // The mnemonic never appears in the log.
    EXPECT_EQ(log.find(phrase), std::string::npos);
}

TEST(WalletServerTest, ImportAgentsAndBackupsOfReplacedSeeds) {
    BackendStandIn backend;
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    // A two-word phrase is refused, and no seed file is written.
    auto bad = s.post("/api/wallet/import-seed", {{"mnemonic", "abandon abandon"}, {"passphrase", "p"}});
    EXPECT_EQ(bad.status, 400u);
    // rfind at position 0 is a prefix test on the error text.
    EXPECT_EQ(bad.json()["error"].get<std::string>().rfind("|| CODE: General || Message: `invalid seed phrase: ", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(s.runtime() + "/seed.json"));

    auto imported = s.post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}});
    ASSERT_EQ(imported.status, 200u) << imported.body;
    EXPECT_EQ(imported.json()["address"], kAbandon0);
    std::string token = imported.json()["admin_token"];

    // Without a label, an agent gets a default label numbered like its id.
    auto a1 = s.post("/api/wallet/create-agent", nlohmann::json::object(), token).json();
    EXPECT_EQ(a1, (nlohmann::json{{"address", kAbandon1}, {"id", "wallet-1"}, {"label", "Agent Wallet 1"}}));
    auto a2 = s.post("/api/wallet/create-agent", {{"label", "bot"}}, token).json();
    EXPECT_EQ(a2, (nlohmann::json{{"address", kAbandon2}, {"id", "wallet-2"}, {"label", "bot"}}));
    // Unlocking again counts all three wallets: the main one and two agents.
    auto unlocked = s.post("/api/wallet/unlock", {{"passphrase", "p"}}).json();
    EXPECT_EQ(unlocked["wallets_unlocked"], 3);

    // Importing another phrase keeps the replaced files beside the new ones.
    auto other = s.post("/api/wallet/import-seed", {{"mnemonic", kLegal}, {"passphrase", "q"}});
    // Importing a different phrase revokes the old token and moves the replaced files aside.
    ASSERT_EQ(other.status, 200u);
    EXPECT_EQ(other.json()["address"], kLegal0);
    EXPECT_EQ(s.get("/api/wallet/all", token).status, 401u);
    auto seeds = backups_of(s.runtime(), "seed.json");
    auto manifests = backups_of(s.runtime(), "wallets.json");
    // Exactly one backup of each file exists after one replacement.
    ASSERT_EQ(seeds.size(), 1u);
    ASSERT_EQ(manifests.size(), 1u);
    // Backups keep the 0600 mode of the files they replace.
    EXPECT_EQ(mode_of(seeds[0]), 0600u);
    EXPECT_EQ(mode_of(manifests[0]), 0600u);
    // The manifest backup still lists all three wallets.
    EXPECT_EQ(nlohmann::json::parse(slurp(manifests[0]))["wallets"].size(), 3u);
    EXPECT_NE(s.log().find("Kept the replaced " + s.runtime() + "/seed.json as " + seeds[0]), std::string::npos);

    // The backup still opens with its own passphrase: put it back and unlock.
    std::filesystem::copy_file(seeds[0], s.runtime() + "/seed.json", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(manifests[0], s.runtime() + "/wallets.json",
                               std::filesystem::copy_options::overwrite_existing);
    auto restored = s.post("/api/wallet/unlock", {{"passphrase", "p"}}).json();
    EXPECT_EQ(restored["address"], kAbandon0);
    EXPECT_EQ(restored["wallets_unlocked"], 3);

    // A forced creation revokes the tokens and keeps a second generation of backups.
    std::string t = restored["admin_token"];
    // force set to true allows creating a new seed over an existing one.
    auto forced = s.post("/api/wallet/init-seed", {{"passphrase", "z"}, {"force", true}});
    ASSERT_EQ(forced.status, 200u);
    EXPECT_EQ(s.get("/api/wallet/all", t).status, 401u);
    // A second replacement adds a second backup instead of overwriting the first.
    EXPECT_EQ(backups_of(s.runtime(), "seed.json").size(), 2u);
    EXPECT_EQ(s.get("/api/wallet/all", forced.json()["admin_token"]).status, 200u);
}

TEST(WalletServerTest, BodiesColdAddressAndNetworks) {
    BackendStandIn backend;
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    // Refused bodies get the reader's text, before any token check.
    struct Case {
        std::string path, body, text;
    } refusals[] = {
        {"/api/wallet/unlock", R"({"passphrase":1})",
         "Json deserialize error: invalid type: integer `1`, expected a string at line 1 column 15"},
        {"/api/wallet/init-seed", R"({"passphrase":"a","force":null})",
         "Json deserialize error: invalid type: null, expected a boolean at line 1 column 30"},
        {"/api/wallet/set-cold", "[]",
         "Json deserialize error: invalid length 0, expected struct SetColdRequest with 1 element at line 1 column 2"},
        {"/api/wallet/network", R"({"network":"base","network":"bsc"})",
         "Json deserialize error: duplicate field `network` at line 1 column 27"},
    };
    // Each refused body is sent without a token and gets 400 with the deserializer's exact text,
    // including line and column.
    for (const auto& c : refusals) {
        auto r = s.call("POST", c.path, c.body);
        EXPECT_EQ(r.status, 400u) << c.path;
        EXPECT_EQ(r.body, c.text) << c.path;
    }

    std::string token =
        s.post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}}).json()["admin_token"];
    EXPECT_EQ(s.get("/api/wallet/cold", token).json(), (nlohmann::json{{"address", nullptr}}));
    // A mixed-case form of kAbandon0. It is stored and returned exactly as given.
    std::string evm = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
    // A Solana-format address, refused as a cold address while the network is EVM.
    std::string sol = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
    EXPECT_EQ(s.post("/api/wallet/set-cold", {{"address", sol}}, token).json(),
              (nlohmann::json{{"error", "invalid address format"}}));
    EXPECT_EQ(s.post("/api/wallet/set-cold", {{"address", evm}}, token).json(),
              (nlohmann::json{{"address", evm}, {"status", "ok"}}));
    EXPECT_EQ(s.get("/api/wallet/cold", token).json()["address"], evm);

    // Network names are case-sensitive, so "Base" is unknown.
    auto unknown = s.post("/api/wallet/network", {{"network", "Base"}}, token);
    EXPECT_EQ(unknown.status, 400u);
    EXPECT_EQ(unknown.json(), (nlohmann::json{{"error", "unknown network: Base"}}));
    // Solana: unreachable default endpoint here, so every balance reads zero.
    ASSERT_EQ(s.post("/api/settings", {{"custom_rpc_url", "http://127.0.0.1:9"}}, token).status, 200u);
    // Switching to solana succeeds even though the RPC URL set just before cannot be reached.
    auto net = s.post("/api/wallet/network", {{"network", "solana"}}, token);
    ASSERT_EQ(net.status, 200u) << net.body;
    EXPECT_EQ(net.json()["network"], "solana");
    // After the switch, validation is reversed: the EVM form is refused and the Solana form
    // accepted.
    EXPECT_EQ(s.post("/api/wallet/set-cold", {{"address", evm}}, token).json(),
              (nlohmann::json{{"error", "invalid Solana address format"}}));
    EXPECT_EQ(s.post("/api/wallet/set-cold", {{"address", sol}}, token).status, 200u);
    // The cold address is persisted under settings in state.json.
    EXPECT_EQ(nlohmann::json::parse(slurp(s.runtime() + "/state.json"))["settings"]["cold_wallet_address"], sol);
}

// Balances equal to what the node holds: a 6-decimal ERC-20 at the network
// table's USDT address of Base, the native coin with 18 decimals.
TEST(WalletServerTest, BalancesFromTheLocalEvmNode) {
    BackendStandIn backend;
    test_support::EvmNode node(8453);
    // Creates the token contract at the USDT address with 6 decimals.
    node.place_token(kBaseUsdt, 6);
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    std::string token =
        s.post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}}).json()["admin_token"];
    s.post("/api/wallet/create-agent", nlohmann::json::object(), token);
    // 12500000 / 10^6 = 12.5, expected as "12.50". For the agent, 1 / 10^6 is expected as
    // "0.000001". So at least two decimals are shown, and more when needed.
    node.mint(kBaseUsdt, kAbandon0, "12500000");
    node.mint(kBaseUsdt, kAbandon1, "1");
    node.call("evm_setAccountBalance", {kAbandon0, "0xde0b6b3a7640000"});
    node.call("evm_setAccountBalance", {kAbandon1, "0x0"});

    // The network and RPC URL are set before the refresh that reads the node.
    ASSERT_EQ(s.post("/api/wallet/network", {{"network", "base"}}, token).status, 200u);
    ASSERT_EQ(s.post("/api/settings", {{"custom_rpc_url", node.url()}}, token).status, 200u);
    // The refresh is a POST with an empty body and only the token.
    auto refreshed = s.call("POST", "/api/wallet/refresh", "", token);
    ASSERT_EQ(refreshed.status, 200u) << refreshed.body;
    auto wallets = refreshed.json()["wallets"];
    // Two wallets are expected: the main wallet and the one agent created above.
    ASSERT_EQ(wallets.size(), 2u) << refreshed.body;
    EXPECT_EQ(wallets[0]["id"], "wallet-0");
    EXPECT_EQ(wallets[0]["wallet_type"], "Main");
    EXPECT_EQ(wallets[0]["address"], kAbandon0);
    EXPECT_EQ(wallets[0]["solana_address"], "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(wallets[0]["balances"],
              nlohmann::json::parse(R"([{"token":"USDT","balance":"12.50"},{"token":"ETH","balance":"1.00"}])"));
    EXPECT_EQ(wallets[1]["wallet_type"], "Agent");
    EXPECT_EQ(wallets[1]["balances"],
              nlohmann::json::parse(R"([{"token":"USDT","balance":"0.000001"},{"token":"ETH","balance":"0.00"}])"));
    // After a refresh, the balances and all routes return the same body byte for byte.
    EXPECT_EQ(s.get("/api/wallet/balances", token).body, refreshed.body);
    EXPECT_EQ(s.get("/api/wallet/all", token).body, refreshed.body);
    // Refreshing without a token is 401.
    EXPECT_EQ(s.call("POST", "/api/wallet/refresh", "").status, 401u);

    // A lock empties the list.
    s.post("/api/wallet/lock", nlohmann::json::object(), token);
    // After a lock and unlock, the list stays empty until another refresh.
    std::string t2 = s.post("/api/wallet/unlock", {{"passphrase", "p"}}).json()["admin_token"];
    EXPECT_EQ(s.get("/api/wallet/all", t2).json()["wallets"], nlohmann::json::array());
}

TEST(WalletServerTest, SolanaBalancesFromTheStandIn) {
    BackendStandIn backend;
    Process solana({"node", test_support::testing_dir() + "/solana/server.js"});
    // wait_for_port returns the port the Solana process listens on.
    unsigned port = solana.wait_for_port();
    const std::string owner = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
    const std::string mint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
    // 1,500,000,000 lamports at 10^9 per SOL give the expected "1.50".
    test_support::http(port, "POST", "/control/balance",
                       nlohmann::json{{"address", owner}, {"lamports", 1500000000}}.dump());
    test_support::http(port, "POST", "/control/mint", nlohmann::json{{"mint", mint}, {"decimals", 6}}.dump());
    // 2,500,000 units of a 6-decimal mint give the expected "2.50".
    test_support::http(port, "POST", "/control/token-account",
                       nlohmann::json{{"owner", owner}, {"mint", mint}, {"amount", "2500000"}}.dump());
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    std::string token =
        s.post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}}).json()["admin_token"];
    // Here the network is set through the settings route rather than the wallet network route.
    ASSERT_EQ(s.post("/api/settings", {{"network", "solana"}}, token).status, 200u);
    ASSERT_EQ(s.post("/api/settings", {{"custom_rpc_url", "http://127.0.0.1:" + std::to_string(port)}}, token).status,
              200u);
    // On Solana the address field holds the same Solana address as solana_address.
    auto r = s.call("POST", "/api/wallet/refresh", "", token).json()["wallets"];
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["address"], owner);
    EXPECT_EQ(r[0]["solana_address"], owner);
    EXPECT_EQ(r[0]["balances"],
              nlohmann::json::parse(R"([{"token":"USDT","balance":"2.50"},{"token":"SOL","balance":"1.50"}])"));
}

// A backend that does not answer in time: the unlock still answers within the
// login's 5 seconds (plus the key stretching), and says why in the log.
TEST(WalletServerTest, SlowBackendLoginIsCutAtFiveSeconds) {
    BackendStandIn backend;
    WalletServer s(backend.url());
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.post("/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "p"}}).status, 200u);
    // The challenge is delayed 12 s. The unlock must stop waiting at 5 s and still answer 200.
    backend.add_fault({{"path", "/api/auth/challenge"}, {"delay_ms", 12000}});
    auto start = std::chrono::steady_clock::now();
    auto r = s.post("/api/wallet/unlock", {{"passphrase", "p"}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200u);
    // At least the 5 s login limit and under 10 s, leaving room for the key stretching.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 10s);
    EXPECT_NE(s.log().find("Inline backend auth timed out after 5s; background connector will retry"),
              std::string::npos);
}
