// The web-session store and its file: loading, the exact file text, cookie
// adoption, and the safe writing of the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "backend/secret_file.hpp"
#include "backend/web_session_store.hpp"
#include "test_support.hpp"

using test_support::read_all;
using test_support::write_all;
using vantelle_server::proxy::WebSessionStore;

namespace {
// Each value is optional; an empty optional means the store reports that value as unset, so
// Values{} is a store holding nothing.
struct Values {
    std::optional<std::string> token, address, mode;
    bool operator==(const Values&) const = default;
};
// Gathers the three getters into one struct so each case compares all of them at once.
Values values(const WebSessionStore& s) { return {s.token(), s.address(), s.auth_mode()}; }
}  // namespace

TEST(WebSessionStoreTest, LoadsWhatTheFileHolds) {
    test_support::TempHome home;
    std::string path = home.path() + "/session.json";
    // Each file text paired with what the store must report: empty strings count as unset and
    // unknown members are ignored, while a duplicated key, a null or non-string token, or text
    // that is not JSON makes the whole load yield nothing.
    struct Case {
        std::string text;
        Values want;
    } cases[] = {
        {R"({"token":"t","address":"0xa","auth_mode":"local"})", {"t", "0xa", "local"}},
        {R"({"token":"","address":"","auth_mode":""})", {}},
        {R"({"token":"t","auth_mode":"external"})", {"t", std::nullopt, "external"}},
        {R"({"token":"t","address":"a","auth_mode":"m","extra":[1]})", {"t", "a", "m"}},
        {R"({"token":"t","token":"u"})", {}},
        {R"({"token":null})", {}},
        {R"({"token":5})", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        write_all(path, c.text);
        EXPECT_EQ(values(WebSessionStore(path)), c.want) << c.text;
    }
    // A missing file loads as empty, and loading does not create it.
    EXPECT_EQ(values(WebSessionStore(home.path() + "/missing.json")), Values{});
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/missing.json"));
}

TEST(WebSessionStoreTest, WithoutAPathNothingIsWritten) {
    test_support::TempHome home;
    // A store built without a path keeps its values in memory only, and the home stays empty.
    WebSessionStore s;
    s.set_session("t", "0xa");
    s.set_auth_mode("local");
    EXPECT_EQ(values(s), (Values{"t", "0xa", "local"}));
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    EXPECT_EQ(values(WebSessionStore()), Values{});
}

TEST(WebSessionStoreTest, FileTextAndSetters) {
    test_support::TempHome home;
    std::string path = home.path() + "/session.json";
    WebSessionStore s(path);
    s.set_token("tok");
    // One setter writes the whole file with all three members, empty strings for unset ones, at
    // mode 0600.
    EXPECT_EQ(read_all(path), R"({"token":"tok","address":"","auth_mode":""})");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    s.set_session("tok", "0xA");
    s.set_auth_mode("local");
    s.set_address("");
    EXPECT_EQ(values(s), (Values{"tok", std::nullopt, "local"}));
    // Clearing the token with an empty string also drops the auth mode; the address was already
    // cleared just before.
    s.set_token("");
    EXPECT_EQ(values(s), Values{});
    EXPECT_EQ(read_all(path), R"({"token":"","address":"","auth_mode":""})");

    // An existing file with loose permission bits is replaced by a private one.
    ::chmod(path.c_str(), 0644);
    // After the file is loosened to 0644, the next write leaves it at 0600 again; reloading shows
    // only the token, because address and mode were cleared.
    s.set_token("again");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(values(WebSessionStore(path)), (Values{"again", std::nullopt, std::nullopt}));
}

TEST(WebSessionStoreTest, AdoptsOnlyTheSessionCookie) {
    test_support::TempHome home;
    std::string path = home.path() + "/session.json";
    WebSessionStore s(path);
    s.set_session("old", "0xa");
    s.set_auth_mode("local");
    std::string before = read_all(path);
    // Cookie names match exactly and case-sensitively: another name, an upper-case name and a
    // longer name with the same prefix leave both the values and the file unchanged.
    for (const char* other : {"other=1; Path=/", "VTL_WEB=x", "vtl_webx=1"}) {
        s.observe_set_cookie(other);
        EXPECT_EQ(values(s), (Values{"old", "0xa", "local"})) << other;
    }
    EXPECT_EQ(read_all(path), before);

    // Spaces around the name and the value are trimmed and everything after the first semicolon is
    // ignored; adopting the cookie sets the mode to external and keeps the address.
    s.observe_set_cookie("  vtl_web =  new-token ; Path=/; Secure; HttpOnly");
    EXPECT_EQ(values(s), (Values{"new-token", "0xa", "external"}));
    EXPECT_EQ(read_all(path), R"({"token":"new-token","address":"0xa","auth_mode":"external"})");

    // An empty cookie value clears the token and the mode but keeps the address; a bare name with
    // no '=' clears them too, even right after a new token was set.
    s.observe_set_cookie("vtl_web=; Max-Age=0");
    EXPECT_EQ(values(s), (Values{std::nullopt, "0xa", std::nullopt}));
    s.set_token("t2");
    s.observe_set_cookie("vtl_web");
    EXPECT_EQ(values(s), (Values{std::nullopt, "0xa", std::nullopt}));
}

TEST(WebSessionStoreTest, RefusesUnsafePlacesButKeepsValues) {
    test_support::TempHome home;
    test_support::LogCapture log;
    // A symbolic link at the file's place is not followed.
    std::string target = home.path() + "/elsewhere.txt";
    write_all(target, "keep");
    std::string link = home.path() + "/session.json";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The write through the symbolic link is refused, yet the token is still held in memory and
    // the link's target keeps its text.
    WebSessionStore linked(link);
    linked.set_token("secret");
    EXPECT_EQ(linked.token(), "secret");
    EXPECT_EQ(read_all(target), "keep");

    // A place that cannot be written: one warning per setter, values in memory.
    write_all(home.path() + "/plain", "a file, not a directory");
    // The parent of this path is a regular file, so every write fails while the values stay in
    // memory.
    WebSessionStore ro(home.path() + "/plain/session.json");
    ro.set_token("t");
    ro.set_address("a");
    EXPECT_EQ(values(ro), (Values{"t", "a", std::nullopt}));

    EXPECT_TRUE(vantelle_server::backend::under_shared_fallback("/tmp/.vantelle/external_session"));
    EXPECT_FALSE(vantelle_server::backend::under_shared_fallback("/tmp/.vantelle-other/x"));
    EXPECT_FALSE(vantelle_server::backend::write_secret_file("/tmp/.vantelle/web_session", "x"));
    auto text = log.text();
    // Counts each occurrence of the persist-failure message in the captured log; the refused
    // writes above must produce exactly three.
    std::size_t warnings = 0;
    for (auto p = text.find("failed to persist session"); p != std::string::npos;
         p = text.find("failed to persist session", p + 1))
        ++warnings;
    EXPECT_EQ(warnings, 3u);
}
