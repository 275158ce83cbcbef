// The full-screen client in tmux against the real server and the stand-in
// backend, with a temporary HOME and its own ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/server.hpp"
#include "harness.hpp"

using tui_harness::Sandbox;
using tui_harness::Tmux;
using namespace std::chrono_literals;

namespace {

// The same passphrase is sent to the server's init-seed route, typed at the unlock prompt, and
// finally searched for in the client log.
constexpr const char* kPassphrase = "correct horse battery staple";

// Passes when the client has left the alternate screen, turned mouse reporting off and shown the
// cursor again. The wait's result is not checked, so after up to three seconds the expectations
// below report whichever mode is still wrong.
void expect_restored(const Tmux& t) {
    // tmux may still be reading the last bytes the client wrote when the pane is reported dead.
    tui_harness::wait_until(
        [&] {
            auto m = t.modes();
            return !m.alternate_screen && !m.mouse && m.cursor_visible;
        },
        3s);
    auto m = t.modes();
    EXPECT_FALSE(m.alternate_screen);
    EXPECT_FALSE(m.mouse);
    EXPECT_TRUE(m.cursor_visible);
}

bool log_has(const Sandbox& box, const std::string& text) {
    // Polls the sandbox's server log for up to 15 seconds, so an entry written a moment after the
    // action still counts.
    return tui_harness::wait_until([&] { return box.server_log().find(text) != std::string::npos; }, 15s);
}

}  // namespace

// With no server running, the client starts one and records its pid, which pid_runs_server
// confirms. While the client runs, the pane is on the alternate screen with mouse reporting on and
// the cursor hidden.
TEST(JourneyTest, StartsTheServerAndQuitLeavesItRunning) {
    Sandbox box;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
    auto pid = box.recorded_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(vantelle::server::pid_runs_server(static_cast<std::uint32_t>(*pid)));
    auto running = t.modes();
    EXPECT_TRUE(running.alternate_screen);
    EXPECT_TRUE(running.mouse);
    EXPECT_FALSE(running.cursor_visible);

    // Esc exits with status 0, and the server keeps running: the process is alive and the status
    // command names the same pid.
    t.keys("Escape");  // Esc quits the welcome step
    EXPECT_EQ(t.wait_exit(), 0);
    expect_restored(t);
    EXPECT_TRUE(tui_harness::process_alive(*pid));
    EXPECT_EQ(box.vantelle({"server", "status"}).out, "Server running (pid " + std::to_string(*pid) + ")\n");
    // The client log is private.
    auto perms = std::filesystem::status(box.runtime() + "/tui.log").permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(JourneyTest, ShiftQStopsTheServer) {
    Sandbox box;
    // Starting the server and creating a wallet over HTTP first makes the client open on the
    // unlock prompt instead of the welcome step.
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto [status, body] = box.http("POST", "/api/wallet/init-seed",
                                   std::string(R"({"force":false,"passphrase":")") + kPassphrase + "\"}");
    ASSERT_EQ(status, 200) << body;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    auto pid = box.recorded_pid();
    ASSERT_TRUE(pid);
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    // Capital Q also stops the server, so the exit gets a 40-second budget. Afterwards the
    // recorded process is gone and the pid file is removed.
    t.keys("Q");
    EXPECT_EQ(t.wait_exit(40s), 0);
    expect_restored(t);
    EXPECT_FALSE(tui_harness::process_alive(*pid));
    EXPECT_FALSE(std::filesystem::exists(box.pid_file()));
}

TEST(JourneyTest, SigtermGivesTheTerminalBack) {
    Sandbox box;
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
    ::kill(t.program_pid(), SIGTERM);
    EXPECT_TRUE(t.wait_exit());
    expect_restored(t);
}

TEST(JourneyTest, ServerRestartWhileTheClientRuns) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto [status, body] = box.http("POST", "/api/wallet/init-seed",
                                   std::string(R"({"force":false,"passphrase":")") + kPassphrase + "\"}");
    ASSERT_EQ(status, 200) << body;

    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    // Down then Enter opens the sidebar's second view, Models, which the server logs by name.
    t.keys("Down");
    t.keys("Enter");
    EXPECT_TRUE(log_has(box, "TUI navigated to: Models")) << box.server_log();

    // A restarted server knows neither the session nor the client's token.
    ASSERT_EQ(box.vantelle({"server", "restart"}, "\n").status, 0);
    // Snapshots flow again once the state link has reconnected.
    ASSERT_TRUE(tui_harness::wait_until(
        [&] {
            // A second "Connected to server WebSocket" line, searched for from one past the first,
            // shows the state link came back after the restart.
            auto log = tui_harness::slurp(box.runtime() + "/tui.log");
            auto first = log.find("Connected to server WebSocket");
            return first != std::string::npos &&
                   log.find("Connected to server WebSocket", first + 1) != std::string::npos;
        },
        30s));
    std::this_thread::sleep_for(300ms);
    // Down moves the cursor to Feeds while the session is lost, and 'u' opens the unlock prompt
    // again.
    t.keys("Down");
    t.keys("u");
    ASSERT_TRUE(t.wait_for("Unlock Wallet")) << t.screen();
    t.type(kPassphrase);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Dashboard", 30s)) << t.screen();
    t.keys("Enter");  // the cursor moved to Feeds before the unlock
    EXPECT_TRUE(log_has(box, "TUI navigated to: Feeds")) << box.server_log();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
    expect_restored(t);
    // The passphrase was typed twice during this test and must not appear anywhere in the client
    // log.
    EXPECT_EQ(tui_harness::slurp(box.runtime() + "/tui.log").find(kPassphrase), std::string::npos);
}

// ---- Sign-in, wallet and QR journeys ------------------------------------------------

namespace {

// Twelve-word phrase imported by several tests below; its main address is kAbandonMain.
const char* kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* kAbandonMain = "0x9858effd232b4033e47d90003d41ec34ecaeda94";  // m/44'/60'/0'/0/0 of that phrase
// The test node places the token contract at this address in the send test.
const char* kBaseUsdt = "0xfde4c96c8593536e31f229ea8f37b2ada2699bb2";

// Standard output of a shell command.
std::string run_output(const std::string& command) {
    // Collects the command's whole standard output and returns "" if popen fails. Trailing
    // newlines and carriage returns are stripped, so a one-line result compares directly.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string lower(std::string s) {
    // Goes through unsigned char because tolower needs a value representable as one; addresses are
    // compared in lower case throughout.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The address an independent BIP-39/BIP-32 implementation (ethers) derives at m/44'/60'/0'/0/0.
std::string ethers_address(const std::string& phrase) {
    // The phrase is passed as a separate argument in single quotes and read as process.argv[1],
    // and NODE_PATH points at the backend's modules. A good result is "0x" and 40 hex digits, 42
    // characters, which the caller asserts.
    return lower(run_output("NODE_PATH='" + std::string(TESTING_DIR) +
                            "/backend/node_modules' node -e \"console.log(require('ethers').HDNodeWallet.fromPhrase("
                            "process.argv[1]).address)\" '" +
                            phrase + "'"));
}

// The numbered seed words on screen ("  1. word"), in their order.
std::vector<std::string> seed_words(const std::string& screen) {
    // Each ". " with a digit before it is a candidate. The scan backs up over digits to read the
    // number, for example "  12. about": d backs up two places, atoi gives 12, and the lower-case
    // run "about" lands in words[11]. Numbers outside 1..12 and empty words are skipped, and any
    // slot not found stays empty.
    std::vector<std::string> words(12);
    for (std::size_t i = 1; i + 2 < screen.size(); ++i) {
        if (screen[i] != '.' || screen[i + 1] != ' ' || !std::isdigit(static_cast<unsigned char>(screen[i - 1])))
            continue;
        std::size_t d = i;
        while (d > 0 && std::isdigit(static_cast<unsigned char>(screen[d - 1]))) --d;
        int n = std::atoi(screen.c_str() + d);
        std::size_t j = i + 2;
        std::string w;
        while (j < screen.size() && std::islower(static_cast<unsigned char>(screen[j]))) w += screen[j++];
        if (n >= 1 && n <= 12 && !w.empty()) words[n - 1] = w;
    }
    return words;
}

// The main wallet's address as the server lists it.
std::string server_main_address(const Sandbox& box, const std::string& passphrase) {
    // A failed unlock returns a diagnostic text instead of an address, so the caller's EXPECT_EQ
    // prints the status and body.
    auto [status, body] = box.http("POST", "/api/wallet/unlock", nlohmann::json{{"passphrase", passphrase}}.dump());
    if (status != 200) return "unlock " + std::to_string(status) + " " + body;
    std::string token = nlohmann::json::parse(body)["admin_token"];
    auto [s2, all] = box.http("GET", "/api/wallet/all", "", token);
    std::string found;
    // Walks every nested value; found.empty() makes the first object with wallet_type "Main" win.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& v) {
        if (v.is_object() && v.value("wallet_type", "") == "Main" && found.empty()) found = v.value("address", "");
        if (v.is_structured())
            for (const auto& e : v) walk(e);
    };
    // Parsing without exceptions turns a bad body into a discarded value that the walk does not
    // descend into, so the result is "".
    walk(nlohmann::json::parse(all, nullptr, false));
    return lower(found);
}

// Esc on its own: a key sent right after it would read as an Alt chord.
void escape(const Tmux& t) {
    t.keys("Escape");
    // A 300 ms gap after Escape keeps the next key from being read together with it.
    std::this_thread::sleep_for(300ms);
}

std::string json_post(const Sandbox& box, const std::string& path, const nlohmann::json& body,
                      const std::string& token = "") {
    auto [status, reply] = box.http("POST", path, body.dump(), token);
    EXPECT_EQ(status, 200) << path << " " << reply;
    return reply;
}

}  // namespace

TEST(JourneyTest, OnboardingWordsDeriveTheServersAddressAndRestartAsksThePassphrase) {
    Sandbox box;
    {
        Tmux t(box, {TUI_BINARY});
        ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
        // 'c' on the welcome step begins creating a new wallet.
        t.keys("c");
        ASSERT_TRUE(t.wait_for("Choose a passphrase")) << t.screen();
        t.type("secret123");
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("Write down these 12 words", 30s)) << t.screen();
        // The words are read from the screen before Enter moves on, then joined with single
        // spaces.
        auto words = seed_words(t.screen());
        std::string phrase;
        for (const auto& w : words) {
            ASSERT_FALSE(w.empty()) << t.screen();
            phrase += (phrase.empty() ? "" : " ") + w;
        }
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("Welcome to Vantelle v3.2.22 beta")) << t.screen();
        // An independent derivation from the shown words must equal the server's main address,
        // which ties the displayed phrase to the server's seed.
        auto derived = ethers_address(phrase);
        ASSERT_EQ(derived.size(), 42u) << derived;
        EXPECT_EQ(server_main_address(box, "secret123"), derived);
        // The first Escape closes the intro and the second the disclaimer, so q reaches the main
        // screen.
        escape(t);
        escape(t);
        t.keys("q");
        EXPECT_EQ(t.wait_exit(30s), 0) << t.screen();
    }
    // A later start asks for the passphrase: a wrong one is refused, the right one opens.
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type("wrong1");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Unlock failed", 30s)) << t.screen();
    EXPECT_NE(t.screen().find("Unlock Wallet"), std::string::npos);
    t.type("secret123");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Wallet unlocked", 30s)) << t.screen();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, ImportFromTheLoginMenu) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    json_post(box, "/api/wallet/init-seed", {{"force", false}, {"passphrase", "first123"}});
    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    // Tab opens the login menu, and Down then Enter picks its second entry, the seed import.
    t.keys("Tab");
    ASSERT_TRUE(t.wait_for("Import seed phrase")) << t.screen();
    t.keys("Down");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Import Seed Phrase")) << t.screen();
    t.type(kAbandon);
    t.keys("Tab");
    t.type("second123");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Seed imported", 30s)) << t.screen();
    // After the import, the server's main wallet is the one derived from kAbandon.
    EXPECT_EQ(server_main_address(box, "second123"), kAbandonMain);
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

namespace {

// The QR picture of the captured half-blocks: "▀" cells whose foreground is the top
// module and background the bottom one. Dark is black or near it.
struct Picture {
    std::vector<std::vector<bool>> dark;  // [row][column]
};

// Two forms are read. In the ";2;r;g;b" form the colour is dark when r+g+b is below 384, an
// average below 128: "18;58;188" sums to 264 and is dark. In the ";5;n" form only the listed
// indices are dark. i is left on the last parameter used, and the caller's ++k steps past it; in
// any other form, nothing is consumed and the colour reads as light.
bool dark_colour(const std::vector<int>& p, std::size_t& i) {
    // p[i] is 38 or 48; reads the colour after it and moves i past it.
    if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
        bool d = p[i + 2] + p[i + 3] + p[i + 4] < 384;
        i += 4;
        return d;
    }
    if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
        int n = p[i + 2];
        i += 2;
        return n == 0 || n == 16 || (n >= 232 && n <= 243) || n == 8;
    }
    return false;
}

// Each text line gives two picture rows, the top halves then the bottom halves of its cells, so a
// QR of n text lines yields 2n module rows.
Picture qr_picture(const std::string& styled) {
    Picture pic;
    std::istringstream in(styled);
    std::string line;
    while (std::getline(in, line)) {
        bool fg_dark = false, bg_dark = false;
        std::vector<bool> top, bottom;
        std::size_t i = 0;
        int column = 0;
        while (i < line.size()) {
            // Parameters are split on ';' and empty items read as 0. A bare sequence with no
            // parameters becomes a single 0, which resets both colours.
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t end = line.find('m', i);
                // A sequence without its closing 'm' ends the parsing of that line.
                if (end == std::string::npos) break;
                std::vector<int> p;
                std::stringstream ps(line.substr(i + 2, end - i - 2));
                std::string item;
                while (std::getline(ps, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
                if (p.empty()) p.push_back(0);
                // Colour state carries across cells until changed: 30 and 40 mark foreground and
                // background dark, and the other basic and bright colours and the defaults clear
                // them.
                for (std::size_t k = 0; k < p.size(); ++k) {
                    if (p[k] == 0)
                        fg_dark = bg_dark = false;
                    else if (p[k] == 38)
                        fg_dark = dark_colour(p, k);
                    else if (p[k] == 48)
                        bg_dark = dark_colour(p, k);
                    else if (p[k] == 30)
                        fg_dark = true;
                    else if (p[k] == 40)
                        bg_dark = true;
                    else if ((p[k] >= 31 && p[k] <= 37) || p[k] == 39 || (p[k] >= 90 && p[k] <= 97))
                        fg_dark = false;
                    else if ((p[k] >= 41 && p[k] <= 47) || p[k] == 49 || (p[k] >= 100 && p[k] <= 107))
                        bg_dark = false;
                }
                i = end + 1;
                continue;
            }
            unsigned char c = static_cast<unsigned char>(line[i]);
            // The UTF-8 lead byte gives the character's length, so each character, whatever its
            // width in bytes, takes one column.
            std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // Only "▀" cells carry modules. Any other character, a space included, leaves both
            // halves light.
            bool half = line.compare(i, len, "▀") == 0;
            top.resize(column + 1, false);
            bottom.resize(column + 1, false);
            top[column] = half && fg_dark;
            bottom[column] = half && bg_dark;
            ++column;
            i += len;
        }
        pic.dark.push_back(std::move(top));
        pic.dark.push_back(std::move(bottom));
    }
    return pic;
}

// Writes the picture as a binary PGM, each module 4x4 pixels with a white margin.
void write_pgm(const Picture& pic, const std::string& path) {
    // For a picture 29 modules wide and 30 rows high, W is 29*4+32 = 148 and H is 30*4+32 = 152.
    // Rows of different lengths are allowed, and W comes from the longest.
    std::size_t w = 0;
    for (const auto& r : pic.dark) w = std::max(w, r.size());
    const int scale = 4, margin = 16;
    const std::size_t W = w * scale + 2 * margin, H = pic.dark.size() * scale + 2 * margin;
    // Every pixel starts white at 255, so the margin and light modules need no writes; each dark
    // module fills a 4x4 block with 0.
    std::string pixels(W * H, static_cast<char>(255));
    for (std::size_t y = 0; y < pic.dark.size(); ++y)
        for (std::size_t x = 0; x < pic.dark[y].size(); ++x)
            if (pic.dark[y][x])
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        pixels[(margin + y * scale + dy) * W + margin + x * scale + dx] = 0;
    std::ofstream out(path, std::ios::binary);
    // A binary P5 header, width, height and maximum value 255, then the raw row-major bytes.
    out << "P5\n" << W << " " << H << "\n255\n" << pixels;
}

}  // namespace

TEST(JourneyTest, ExternalLoginQrDecodesToTheLoginLink) {
    Sandbox box;
    // A 140x60 pane leaves room for the whole picture. 'e' opens the external login, whose QR
    // appears while it waits for a signature.
    Tmux t(box, {TUI_BINARY}, 140, 60);
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle", 30s)) << t.screen();
    t.keys("e");
    ASSERT_TRUE(t.wait_for("Waiting for signature...", 30s)) << t.screen();
    const std::string path = box.home() + "/qr.pgm";
    write_pgm(qr_picture(t.styled_screen()), path);
    // The decoder's raw text must start with "http". The same link is then looked for in the
    // on-screen text.
    std::string decoded = run_output("zbarimg --raw -q '" + path + "'");
    ASSERT_TRUE(decoded.starts_with("http")) << decoded << "\n" << t.screen();
    // The link is also printed under the picture (wrapped when long).
    std::string flat;
    // Dropping newlines, spaces and '|' joins a link wrapped over several lines back into one
    // string.
    for (char c : t.screen())
        if (c != '\n' && c != ' ' && c != '|') flat += c;
    EXPECT_NE(flat.find(decoded), std::string::npos) << decoded;
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("Welcome to Vantelle")) << t.screen();
    t.keys("Escape");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, WalletViewSendsUsdtOnceOnTheNode) {
    // A local EVM node with chain id 8453 stands in for the chain; its URL becomes the server's
    // custom RPC below.
    tui_harness::NodePeer node({"evm/node.js", R"({"chain":{"chainId":8453}})"});
    const std::string token_js = "node '" + std::string(TESTING_DIR) + "/erc20/token.js' ";
    // Places the token contract at kBaseUsdt with 6 decimals, then mints 100000000 units, which is
    // 100 tokens at that precision, to the main address.
    ASSERT_EQ(std::system((token_js + "place " + node.url() + " " + kBaseUsdt + " 6 >/dev/null").c_str()), 0);
    ASSERT_EQ(
        std::system(
            (token_js + "mint " + node.url() + " " + kBaseUsdt + " " + kAbandonMain + " 100000000 >/dev/null").c_str()),
        0);
    // Sends one JSON-RPC call to the node and returns its "result" member; a body that is not JSON
    // gives a discarded value.
    auto rpc = [&](const std::string& method, const nlohmann::json& params) {
        nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
        auto [status, body] = tui_harness::http_request(node.port(), "POST", "/", req.dump());
        return nlohmann::json::parse(body, nullptr, false)["result"];
    };
    // Gives the main address a native balance as well, so the send can be paid for.
    rpc("evm_setAccountBalance", {kAbandonMain, "0x8ac7230489e80000"});

    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    // Over HTTP: import the phrase, create the "Helper" agent, choose the base network and point
    // its RPC at the node.
    auto imported = nlohmann::json::parse(
        json_post(box, "/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "secret123"}}));
    std::string token = imported["admin_token"];
    json_post(box, "/api/wallet/create-agent", {{"label", "Helper"}}, token);
    json_post(box, "/api/settings", {{"network", "base"}}, token);
    json_post(box, "/api/settings", {{"custom_rpc_url", node.url()}}, token);

    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type("secret123");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Wallet unlocked", 30s)) << t.screen();
    // Up from entry 0 wraps to 8 and a second Up reaches 7; Enter opens that view and Tab moves
    // the focus to the centre panel.
    t.keys("Up Up Enter Tab");  // the sidebar lists Wallet second from the end
    ASSERT_TRUE(t.wait_for("NET WORTH:", 10s)) << t.screen();
    // The screen is lowered before the search, so the shortened main address matches whatever case
    // the view prints it in.
    ASSERT_TRUE(
        tui_harness::wait_until([&] { return lower(t.screen()).find("0x9858ef...da94") != std::string::npos; }, 30s))
        << t.screen();

    // The agent wallet made on the server is offered by the refund form. The form lists the agents
    // known when it opens, and under load the snapshot with the agent can come after the main wallet's.
    EXPECT_TRUE(tui_harness::wait_until(
        [&] {
            // Each try opens the refund form, waits for it, and closes it with escape. The outer
            // wait repeats this until a try lists Helper or 30 seconds pass.
            t.keys("r");
            const bool open = t.wait_for("Refund to Main Wallet");
            const bool listed = open && t.wait_for("Helper", 2s);
            escape(t);
            return listed;
        },
        30s))
        << t.screen();

    const std::string to = "0x1111111111111111111111111111111111111111";
    t.keys("s");
    ASSERT_TRUE(t.wait_for("DESTINATION")) << t.screen();
    t.keys("Enter");
    t.type(to);
    t.keys("Enter Down Enter");  // address done; token row; amount row, editing
    t.type("1.5");
    t.keys("Enter");
    t.keys("Enter Enter Enter");  // submit, then two more while the send runs
    ASSERT_TRUE(t.wait_for("Sent: 0x", 60s)) << t.screen();

    // The call data is the four-byte prefix followed by the destination left-padded with 24 zero
    // digits to a 64-digit word.
    std::string data = "0x70a08231" + std::string(24, '0') + to.substr(2);
    auto word = rpc("eth_call", {{{"to", kBaseUsdt}, {"data", data}}, "latest"});
    ASSERT_TRUE(word.is_string());
    EXPECT_EQ(std::stoull(word.get<std::string>().substr(2), nullptr, 16), 1500000u);  // 1.5 USDT, 6 decimals

    // Exactly one transfer in the history.
    std::this_thread::sleep_for(1s);
    auto state = nlohmann::json::parse(tui_harness::slurp(box.runtime() + "/state.json"), nullptr, false);
    int sends = 0;
    for (const auto& e : state["transactions"])
        if (e.value("transaction_type", "") == "Transfer") ++sends;
    EXPECT_EQ(sends, 1) << state["transactions"].dump();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, ApiKeyIsShownOnceAndRevokedOnlyAfterTheConfirm) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto imported = nlohmann::json::parse(
        json_post(box, "/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "secret123"}}));
    std::string token = imported["admin_token"];
    // Returns 99 when the request or its shape fails, so the count comparisons fail visibly
    // instead of matching 0 or 1.
    auto server_keys = [&] {
        auto [status, body] = box.http("GET", "/api/keys", "", token);
        auto v = nlohmann::json::parse(body, nullptr, false);
        return status == 200 && v.contains("keys") ? v["keys"].size() : std::size_t(99);
    };

    Tmux t(box, {TUI_BINARY});
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type("secret123");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Wallet unlocked", 30s)) << t.screen();
    ASSERT_TRUE(t.wait_for("◉ Connected", 30s)) << t.screen();  // the backend link holds its key
    t.keys("Up Up Up Enter Tab");                               // API Keys stands third from the end of the sidebar
    t.keys("n");
    ASSERT_TRUE(t.wait_for("Generate API Key")) << t.screen();
    t.type("journey");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("New API Key Generated", 30s)) << t.screen();
    // The card above shows the prefix too: the whole key is "vk_" and 32 hex digits.
    auto screen = t.screen();
    std::smatch found;
    // Finds the full key, "vk_" plus 32 lower-case hex digits, on the screen that announces it.
    ASSERT_TRUE(std::regex_search(screen, found, std::regex("vk_[0-9a-f]{32}"))) << screen;
    const std::string key = found.str();
    EXPECT_EQ(server_keys(), 1u);

    // Dismissed, the whole key is gone for good; the card shows its prefix only.
    escape(t);
    // After the card is dismissed the full key must vanish within five seconds; its first eight
    // characters, "vk_" and five hex digits, stay on the card.
    ASSERT_TRUE(tui_harness::wait_until([&] { return t.screen().find(key) == std::string::npos; }, 5s)) << t.screen();
    EXPECT_TRUE(t.wait_for(key.substr(0, 8))) << t.screen();
    EXPECT_TRUE(t.wait_for("journey")) << t.screen();

    // "d" only asks; Esc keeps the key; Enter on the question revokes it.
    t.keys("d");
    // 'd' only asks for confirmation. Esc keeps the key on the server, and Enter on the second
    // question revokes it.
    ASSERT_TRUE(t.wait_for("Delete Key: " + key.substr(0, 8))) << t.screen();
    escape(t);
    EXPECT_EQ(server_keys(), 1u);
    t.keys("d");
    ASSERT_TRUE(t.wait_for("Delete Key: " + key.substr(0, 8))) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("API key revoked", 30s)) << t.screen();
    EXPECT_EQ(server_keys(), 0u);
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, SettingsSavedInTheViewOutliveARestart) {
    Sandbox box;
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto imported = nlohmann::json::parse(
        json_post(box, "/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "secret123"}}));
    std::string token = imported["admin_token"];
    // The lambda captures token by reference, so the new token assigned after the restart is the
    // one it uses later.
    auto settings = [&] {
        auto [status, body] = box.http("GET", "/api/settings", "", token);
        return nlohmann::json::parse(body, nullptr, false);
    };
    // Taken before the edit, so the network change can be checked without knowing which network
    // follows.
    const auto before = settings();
    auto unlock_and_open_settings = [&](const Tmux& t) {
        ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
        t.type("secret123");
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("Wallet unlocked", 30s)) << t.screen();
        t.keys("Up Enter Tab");  // Settings is the sidebar's last view
        ASSERT_TRUE(t.wait_for("ERC20 Gas Limit")) << t.screen();
    };
    {
        Tmux t(box, {TUI_BINARY});
        unlock_and_open_settings(t);
        // Ten backspaces clear the field's old value before the new number is typed.
        const std::string wipe = "BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace";
        t.keys("Down Down Enter " + wipe);  // ERC20 gas limit, editing
        t.type("250000");
        t.keys("Enter Enter " + wipe);  // Enter ends the edit on the next row: native gas limit
        t.type("90000");
        t.keys("Enter Right");                // on the network row: the next network
        t.keys("Down Down Down Down Enter");  // Save
        ASSERT_TRUE(t.wait_for("Settings saved", 30s)) << t.screen();
        t.keys("q");
        EXPECT_EQ(t.wait_exit(), 0);
    }
    auto saved = settings();
    EXPECT_EQ(saved["erc20_gas_limit"], 250000) << saved.dump();
    EXPECT_EQ(saved["native_gas_limit"], 90000) << saved.dump();
    // Right on the network row picks the next network, so the test checks only that it differs
    // from before.
    EXPECT_NE(saved["network"], before["network"]) << saved.dump();

    // A full stop and start makes the server read the settings back from disk.
    ASSERT_EQ(box.vantelle({"server", "stop"}).status, 0);
    ASSERT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    Tmux t(box, {TUI_BINARY});
    unlock_and_open_settings(t);
    EXPECT_TRUE(t.wait_for("250000")) << t.screen();
    EXPECT_TRUE(t.wait_for("90000")) << t.screen();
    // The earlier token belonged to the stopped server, so a fresh unlock gets one for the reads
    // below.
    auto [status, body] = box.http("POST", "/api/wallet/unlock", nlohmann::json{{"passphrase", "secret123"}}.dump());
    ASSERT_EQ(status, 200) << body;
    token = nlohmann::json::parse(body)["admin_token"];
    auto kept = settings();
    EXPECT_EQ(kept["network"], saved["network"]) << kept.dump();
    EXPECT_EQ(kept["erc20_gas_limit"], 250000) << kept.dump();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

namespace {

// Unlocks the client the sandbox's server holds a wallet for.
void unlock(const Tmux& t) {
    ASSERT_TRUE(t.wait_for("Unlock Wallet", 30s)) << t.screen();
    t.type("secret123");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Wallet unlocked", 30s)) << t.screen();
}

// The server started with the abandon wallet; the admin token it gave.
std::string start_with_wallet(Sandbox& box) {
    // EXPECT rather than ASSERT here because the function returns a value; a failed start shows up
    // in the import that follows.
    EXPECT_EQ(box.vantelle({"server", "start"}, "\n").status, 0);
    auto imported = nlohmann::json::parse(
        json_post(box, "/api/wallet/import-seed", {{"mnemonic", kAbandon}, {"passphrase", "secret123"}}));
    return imported["admin_token"];
}

nlohmann::json get_json(const Sandbox& box, const std::string& path, const std::string& token) {
    // A body that is not JSON parses to a discarded value instead of throwing.
    auto [status, body] = box.http("GET", path, "", token);
    EXPECT_EQ(status, 200) << path << " " << body;
    return nlohmann::json::parse(body, nullptr, false);
}

// One request to the sandbox's stand-in backend (its control endpoints and request log).
nlohmann::json backend(const Sandbox& box, const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) {
    const std::string url = box.env().at("VANTELLE_BACKEND_URL");
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    // A null body is sent as an empty body.
    auto [status, reply] = tui_harness::http_request(port, method, path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(status, 200) << path << " " << reply;
    return nlohmann::json::parse(reply, nullptr, false);
}

// How many requests the stand-in backend saw with this method and path.
std::size_t backend_saw(const Sandbox& box, const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : backend(box, "GET", "/__control/requests"))
        if (r.value("method", "") == method && r.value("path", "") == path) ++n;
    return n;
}

}  // namespace

TEST(JourneyTest, ThemeColourSavedInTheEditorComesBackWhenLoaded) {
    Sandbox box;
    const std::string token = start_with_wallet(box);
    const std::string custom = "#123abc";
    // #123abc is 18, 58 and 188 in decimal, which is how the swatch is written in the styled
    // output.
    const std::string swatch = "38;2;18;58;188";  // the same colour as the terminal is told it
    // Tall enough for the whole editor, heading included, without scrolling.
    Tmux t(box, {TUI_BINARY}, 120, 66);
    unlock(t);
    // Up wraps to Settings, the last entry; Tab moves to the view; five Downs and Enter open
    // Configure Theme.
    t.keys("Up Enter Tab Down Down Down Down Down Enter");  // Settings, Configure Theme
    ASSERT_TRUE(t.wait_for("Save Theme")) << t.screen();
    // The editor opens on ayu, the active theme at this point.
    ASSERT_TRUE(t.wait_for("(ayu)")) << t.screen();
    const std::string wipe = "BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace";
    t.keys("Down Down Enter " + wipe);  // Primary (below Background), editing
    t.type(custom);
    t.keys("Enter");  // ends the edit on the next row, Secondary
    // Twelve Downs move from Secondary to the Save Theme row.
    t.keys("Down Down Down Down Down Down Down Down Down Down Down Down Enter");  // Save Theme
    ASSERT_TRUE(t.wait_for("Theme saved to custom.json", 30s)) << t.screen();
    // The server made custom the active theme and the client shows it with the toast.
    EXPECT_NE(t.screen().find("(custom)"), std::string::npos) << t.screen();
    // The saved file must hold the typed colour, and the server must list custom as the active
    // theme.
    auto file = nlohmann::json::parse(tui_harness::slurp(box.runtime() + "/themes/custom.json"), nullptr, false);
    EXPECT_EQ(file["primary"], custom) << file.dump();
    EXPECT_EQ(get_json(box, "/api/settings", token)["active_theme"], "custom");

    // Opens the picker on Load Theme, moves to the named theme, loads it, and waits for both the
    // toast and the theme's name in the header.
    auto pick = [&](const std::string& moves, const std::string& name) {
        t.keys("Enter");  // Load Theme
        ASSERT_TRUE(t.wait_for("[Enter] Load  [Esc] Cancel")) << t.screen();
        if (!moves.empty()) t.keys(moves);
        ASSERT_TRUE(t.wait_for(" > " + name)) << t.screen();
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("Theme '" + name + "' loaded", 30s)) << t.screen();
        ASSERT_TRUE(t.wait_for("(" + name + ")")) << t.screen();
    };
    // Back on Load Theme the picker opens on the active theme, custom, the last of five.
    t.keys("Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("[Enter] Load  [Esc] Cancel")) << t.screen();
    EXPECT_TRUE(t.wait_for(" > custom  (active)")) << t.screen();
    escape(t);
    // Four Ups from custom, the fifth of five themes, reach ayu, the first.
    pick("Up Up Up Up", "ayu");
    ASSERT_TRUE(tui_harness::wait_until([&] { return t.screen().find(custom) == std::string::npos; }, 5s))
        << t.screen();
    // Once ayu is loaded, neither the custom colour's text nor its swatch may remain on screen.
    EXPECT_EQ(t.styled_screen().find(swatch), std::string::npos);
    pick("Down Down Down Down", "custom");
    EXPECT_TRUE(t.wait_for(custom)) << t.screen();
    EXPECT_TRUE(tui_harness::wait_until([&] { return t.styled_screen().find(swatch) != std::string::npos; }, 5s))
        << t.styled_screen();
    auto settings = get_json(box, "/api/settings", token);
    EXPECT_EQ(settings["active_theme"], "custom");
    EXPECT_EQ(settings["theme"]["primary"], custom) << settings.dump();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, FeedSubscribedInTheViewBringsArticlesToTheirDetail) {
    Sandbox box;
    const std::string token = start_with_wallet(box);
    auto item = [](const char* id, const char* headline, const char* summary, const char* link) {
        return nlohmann::json{
            {"id", id},           {"timestamp", 1700000000}, {"category", "markets"}, {"headline", headline},
            {"summary", summary}, {"source", "Wire Desk"},   {"link", link}};
    };
    backend(box, "POST", "/__control/account",
            {{"news_items",
              {{"items",
                {item("n1", "Rates hold steady", "The central bank kept its rate.", "https://news.example/n1"),
                 item("n2", "Chip output doubles", "Foundries report twice the wafers of last year.",
                      "https://news.example/n2")}}}}});
    // The server's view of feeds: whether they are active and how many news items it holds.
    auto server_feeds = [&] {
        auto state = get_json(box, "/api/state", token);
        return std::make_pair(state.value("feeds_active", false), state["news_items"].size());
    };

    Tmux t(box, {TUI_BINARY}, 160, 45);  // wide enough for the item column's one-line texts
    unlock(t);
    ASSERT_TRUE(t.wait_for("◉ Connected", 30s)) << t.screen();
    t.keys("Down Down Enter Tab");  // Feeds, third in the sidebar
    ASSERT_TRUE(t.wait_for("Subscribe to a feed to view its content.")) << t.screen();
    EXPECT_EQ(server_feeds(), std::make_pair(false, std::size_t(0)));
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Subscribed to news feed", 30s)) << t.screen();
    EXPECT_EQ(backend_saw(box, "POST", "/api/feeds/news/subscribe"), 1u);
    ASSERT_TRUE(t.wait_for("Feed Updates (2)", 30s)) << t.screen();
    EXPECT_EQ(server_feeds(), std::make_pair(true, std::size_t(2)));

    // The second card's detail carries that article's whole text, source and link.
    t.keys("Right Down Enter");
    ASSERT_TRUE(t.wait_for("Article Details")) << t.screen();
    auto screen = t.screen();
    // Inside the pop-up's border, two columns in (the cards behind indent by one).
    for (const char* text : {"Chip output doubles", "Wire Desk  markets", "https://news.example/n2",
                             "Foundries report twice the wafers of last year."})
        EXPECT_NE(screen.find(std::string("│  ") + text), std::string::npos) << text << "\n" << screen;
    EXPECT_NE(screen.find("[Enter] Open in Browser  [Esc] Close"), std::string::npos) << screen;
    escape(t);
    ASSERT_TRUE(tui_harness::wait_until([&] { return t.screen().find("Article Details") == std::string::npos; }, 5s))
        << t.screen();

    // Back on the feed list, Enter gives the subscription up again.
    t.keys("Left Enter");
    ASSERT_TRUE(t.wait_for("Unsubscribed from news feed", 30s)) << t.screen();
    EXPECT_EQ(backend_saw(box, "POST", "/api/feeds/news/unsubscribe"), 1u);
    ASSERT_TRUE(t.wait_for("Subscribe to a feed to view its content.", 30s)) << t.screen();
    EXPECT_EQ(server_feeds(), std::make_pair(false, std::size_t(0)));
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(JourneyTest, MetricsWindowAndPresetChosenInTheViewAreTheServers) {
    Sandbox box;
    const std::string token = start_with_wallet(box);
    // The stand-in answers a history with one bucket that echoes the query: period and bucket size.
    auto server_metrics = [&](const std::string& window, std::uint64_t period, std::uint64_t bucket_minutes,
                              const std::string& preset) {
        return tui_harness::wait_until(
            [&] {
                auto state = get_json(box, "/api/state", token);
                const auto& series = state["metrics_time_series"];
                const auto& buckets = series["window_buckets"];
                return state["settings"]["metrics_window"] == window &&
                       state["settings"]["metrics_chart_preset"] == preset && series["window"] == window &&
                       buckets.size() == 1 && buckets[0]["timestamp"] == period &&
                       buckets[0]["requests"] == bucket_minutes;
            },
            15s);
    };
    auto open_metrics = [&](const Tmux& t) {
        unlock(t);
        ASSERT_TRUE(t.wait_for("◉ Connected", 30s)) << t.screen();
        // Five Downs from entry 0 reach the sixth entry, Metrics.
        t.keys("Down Down Down Down Down Enter Tab");  // Metrics, sixth in the sidebar
        ASSERT_TRUE(t.wait_for("[/] window")) << t.screen();
    };
    {
        Tmux t(box, {TUI_BINARY});
        open_metrics(t);
        EXPECT_TRUE(t.wait_for("[24H]")) << t.screen();
        EXPECT_TRUE(t.wait_for("[c] charts: All")) << t.screen();
        EXPECT_TRUE(server_metrics("24H", 24, 60, "all")) << get_json(box, "/api/state", token).dump();

        t.keys("]");
        EXPECT_TRUE(t.wait_for("[7D]")) << t.screen();
        EXPECT_TRUE(server_metrics("7D", 168, 1440, "all")) << get_json(box, "/api/state", token).dump();

        // Back through 24H and 1H, wrapping round to 30D; then two presets on, to cost.
        t.keys("[ [ [ c c");
        EXPECT_TRUE(t.wait_for("[30D]")) << t.screen();
        EXPECT_TRUE(t.wait_for("[c] charts: Cost")) << t.screen();
        EXPECT_TRUE(t.wait_for("Cost by Service")) << t.screen();
        EXPECT_TRUE(server_metrics("30D", 720, 1440, "cost")) << get_json(box, "/api/state", token).dump();
        t.keys("q");
        EXPECT_EQ(t.wait_exit(), 0);
    }
    // A new client starts from the server's choice.
    Tmux t(box, {TUI_BINARY});
    open_metrics(t);
    EXPECT_TRUE(t.wait_for("[30D]")) << t.screen();
    EXPECT_TRUE(t.wait_for("[c] charts: Cost")) << t.screen();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}

namespace {

// A small web site on the first free port of 10000..10099: each request gets
// "site says " and its request line, then the connection closes.
class LocalSite {
public:
    LocalSite() {
        // The loop stops at the first port where both bind and listen succeed; a socket that fails
        // either call is closed and the next port tried.
        for (std::uint16_t p = 10000; p < 10100 && fd_ < 0; ++p) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
                fd_ = fd;
                port_ = p;
            } else {
                ::close(fd);
            }
        }
        // The serving thread starts only when a port was bound; otherwise port_ stays 0, which the
        // test checks before going on.
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    // shutdown makes the blocked accept fail so serve returns, and the descriptor is closed only
    // after join, once the thread no longer uses it.
    ~LocalSite() {
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() const {
        while (true) {
            // Handles one connection at a time. A failed accept ends the loop, and that is how
            // shutdown stops it.
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[1024];
            ssize_t n = 0;
            // Reads until the blank line that ends the headers or until the peer closes. The body
            // echoes only the request line, so "GET /through/the/tunnel HTTP/1.1" answers "site
            // says GET /through/the/tunnel HTTP/1.1".
            while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
                request.append(buf, static_cast<std::size_t>(n));
            const std::string body = "site says " + request.substr(0, request.find("\r\n"));
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            // Writes in a loop because write may send only part of the reply; an error or a zero
            // result ends the attempt.
            for (std::size_t done = 0; done < reply.size();) {
                ssize_t w = ::write(c, reply.data() + done, reply.size() - done);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The domain routes leave the domain list to the connector's next pass (every 10 s);
// a new state link, as a second client would open, makes it sync at once.
void nudge_connector(const Sandbox& box) {
    // Opens a plain TCP connection to the server's WebSocket port, sends one upgrade request and
    // waits for one read before closing. When connect fails, the descriptor is still closed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(box.ws_port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string hello = "GET /ws/ui HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(box.ws_port()) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::write(fd, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size())) {
            char buf[512];
            (void)::read(fd, buf, sizeof buf);  // the 101 answer: the server has taken the link
        }
    }
    ::close(fd);
}

}  // namespace

TEST(JourneyTest, DomainReservedInTheViewTunnelsToALocalSiteUntilReleased) {
    LocalSite site;
    ASSERT_NE(site.port(), 0) << "no free port in 10000..10099";
    const std::string port = std::to_string(site.port());
    Sandbox box;
    const std::string token = start_with_wallet(box);
    auto public_port = [&]() -> std::uint16_t {
        for (const auto& t : backend(box, "GET", "/__control/tunnels"))
            if (t["subdomain"] == "moon" && t["connected"] == true) return t["port"].get<std::uint16_t>();
        return 0;
    };
    // Waits for the card to show a text, nudging the server to fetch the domain list.
    auto card_shows = [&](const Tmux& t, const std::function<bool(const std::string&)>& shown) {
        return tui_harness::wait_until(
            [&] {
                nudge_connector(box);
                return shown(t.screen());
            },
            15s);
    };
    // Turns a text into a predicate that tells whether a screen contains it.
    auto has = [](const std::string& text) {
        return [text](const std::string& s) { return s.find(text) != std::string::npos; };
    };

    Tmux t(box, {TUI_BINARY}, 160, 40);  // cards wide enough for "Port: No port assigned"
    unlock(t);
    ASSERT_TRUE(t.wait_for("◉ Connected", 30s)) << t.screen();
    t.keys("Down Down Down Enter Tab");  // Domains, fourth in the sidebar
    ASSERT_TRUE(t.wait_for("No domains reserved")) << t.screen();

    t.keys("n");
    ASSERT_TRUE(t.wait_for("Reserve Domain")) << t.screen();
    t.type("moon");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Reserved moon.vantelle.ai", 30s)) << t.screen();
    // The new domain's card shows no port once the server has fetched the list.
    ASSERT_TRUE(card_shows(t, has("No port assigned"))) << t.screen();

    // Manage, Assign Port: 10000 and one step right per port above it.
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Unreserve Domain")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("[Enter] Assign  [Esc] Cancel")) << t.screen();
    // The picker starts at 10000, so the site's port needs (port - 10000) Rights; for 10003 that
    // is three.
    for (int i = 10000; i < site.port(); ++i) t.keys("Right");
    ASSERT_TRUE(t.wait_for("Port " + port)) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Assigned port " + port, 30s)) << t.screen();  // the toast wraps the rest
    ASSERT_TRUE(card_shows(t, has("Port: " + port))) << t.screen();
    // The server's own domain list records the site's port as local_port.
    auto listed = get_json(box, "/api/domains", token)["domains"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["local_port"], site.port());

    // Manage, Connect Tunnel; a visitor at the public side reaches the local site.
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Unreserve Domain")) << t.screen();
    // Down then Enter picks the manage menu's second entry, Connect Tunnel.
    t.keys("Down Enter");
    ASSERT_TRUE(t.wait_for("Connecting tunnel for", 30s)) << t.screen();
    ASSERT_TRUE(tui_harness::wait_until([&] { return public_port() != 0; }, 15s));
    // A request to the tunnel's public port must come back with the local site's echo of its
    // request line.
    auto [status, body] = tui_harness::http_request(public_port(), "GET", "/through/the/tunnel");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "site says GET /through/the/tunnel HTTP/1.1");
    ASSERT_TRUE(card_shows(t, [](const std::string& s) { return s.find("Disconnected") == std::string::npos; }))
        << t.screen();

    // Manage, Unreserve Domain: the first Enter only asks.
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Unreserve Domain")) << t.screen();
    // Three Downs reach the fourth entry, Unreserve Domain. The first Enter only asks, and no
    // release request has been sent yet.
    t.keys("Down Down Down Enter");
    ASSERT_TRUE(t.wait_for("[Enter] Confirm unreserve  [Esc] Cancel")) << t.screen();
    EXPECT_EQ(backend_saw(box, "POST", "/api/domains/release"), 0u);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Unreserved moon.vantelle.ai", 30s)) << t.screen();
    EXPECT_EQ(backend_saw(box, "POST", "/api/domains/release"), 1u);
    EXPECT_EQ(get_json(box, "/api/domains", token)["domains"].size(), 0u);
    // After the release, the server lists no domains and its tunnel status is an empty list.
    EXPECT_EQ(get_json(box, "/api/domains/tunnels/status", token), nlohmann::json::parse(R"({"tunnels":[]})"));
    ASSERT_TRUE(card_shows(t, has("No domains reserved"))) << t.screen();
    t.keys("q");
    EXPECT_EQ(t.wait_exit(), 0);
}
