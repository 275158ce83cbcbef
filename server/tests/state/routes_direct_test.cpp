// Handlers called with a Request directly, no socket: the token check and the
// one error-to-reply path.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app_data.hpp"
#include "http/message.hpp"
#include "state/routes.hpp"
#include "state/runtime.hpp"
#include "state/shared.hpp"
#include "support/peers.hpp"
#include "test_support.hpp"

using namespace vantelle_server;

namespace {
// Adds a Bearer Authorization header only when a token is given, so an empty token gives a request
// with no such header at all.
http::Request with_token(http::Method m, std::string target, const std::string& token) {
    auto r = http::Request::make(m, std::move(target));
    if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
    return r;
}
}  // namespace

TEST(RoutesDirectTest, SettingsNeedTheTokenAndRefusalsTakeTheirForm) {
    test_support::TempHome home;
    auto app = AppData::make(std::make_shared<state::SharedState>(), ServerMode::Tui);
    // The 64-character token is put straight into admin_tokens under the state's write lock, so
    // the handler only has to find it there.
    const std::string token(64, 'a');
    (*app->state->try_write())->admin_tokens.insert(token);

    auto req = with_token(http::Method::Get, "/api/settings", "");
    // Without a header, get_settings returns an error rather than a reply; http::to_response turns
    // that error into a 401 with error.type "auth_error" in its JSON body.
    auto refused = test_support::run_sync(settings::get_settings(req, *app));
    ASSERT_FALSE(refused);
    auto reply = http::to_response(refused.error());
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["type"], "auth_error");

    req = with_token(http::Method::Get, "/api/settings", token);
    auto ok = test_support::run_sync(settings::get_settings(req, *app));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200u);
    // A fresh SharedState holds default settings, so the network read back is the default "base".
    EXPECT_EQ(nlohmann::json::parse(ok->body)["network"], "base");

    // A body that is not JSON is refused in plain text before the token is looked at.
    auto post = with_token(http::Method::Post, "/api/settings", "");
    post.headers.push_back({"Content-Type", "text/plain"});
    // The request also has no token, which would give 401. Getting 400 here shows the content type
    // is checked first.
    auto bad = test_support::run_sync(settings::set_settings(post, *app));
    ASSERT_FALSE(bad);
    auto text = http::to_response(bad.error());
    EXPECT_EQ(text.status, 400u);
    EXPECT_EQ(text.body, "Content type error");
    EXPECT_EQ(*text.header("content-type"), "text/plain; charset=utf-8");
}

// Saves written out of order keep the later snapshot on disk.
TEST(StateSaveTest, AnEarlierSnapshotNeverOverwritesALaterOne) {
    test_support::TempHome home;
    ASSERT_TRUE(state::verify_runtime());
    state::AppState s;
    s.settings.metrics_window = "1H";
    // prepare_save takes a snapshot at that moment. Writing the second snapshot before the first
    // checks that the older one does not replace the newer file.
    auto first = s.prepare_save();
    s.settings.metrics_window = "7D";
    auto second = s.prepare_save();
    ASSERT_TRUE(second.write());
    ASSERT_TRUE(first.write());  // skipped: older than what is on disk
    auto loaded = state::AppState::load_or_default();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings.metrics_window, "7D");
}

TEST(StateSaveTest, StaleTemporaryFilesAreRemoved) {
    test_support::TempHome home;
    ASSERT_TRUE(state::verify_runtime());
    // Only the .state.json.tmp- file is expected to go; state.json, written next to it, must stay.
    test_support::write_all(home.runtime() + "/.state.json.tmp-Ab12Cd", "{");
    test_support::write_all(home.runtime() + "/state.json", "{}");
    state::remove_stale_temp_files();
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/.state.json.tmp-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(home.runtime() + "/state.json"));
}
