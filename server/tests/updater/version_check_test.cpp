// The version-check task against the stand-in backend, seen through the
// /ws/ui snapshot of a running server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "async/notify.hpp"
#include "quorral_utils/net/http.hpp"
#include "support/local_server.hpp"
#include "support/scoped_env.hpp"
#include "support/wire.hpp"
#include "updater/release_peers.hpp"
#include "updater/version_check.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The update fields of the next /ws/ui snapshot.
json notice(unsigned ws_port) {
    wire::WsClient ui(ws_port, "/ws/ui");
    if (!ui.upgraded()) return json();
    auto frame = ui.next_frame(2s);
    if (!frame) return json();
    auto payload = json::parse(frame->payload)["payload"];
    return json{{"show", payload["show_update_modal"]},
                {"version", payload["update_version"]},
                {"notes", payload["update_release_notes"]}};
}

TEST(VersionCheckTest, ANewerReleaseRaisesTheNoticeAndNothingClearsIt) {
    test_support::BackendStandIn backend;
    test_support::ScopedEnv backend_url("VANTELLE_BACKEND_URL", backend.url());
    test_support::LocalServer server;
    EXPECT_EQ(notice(server.ws_port()), (json{{"show", false}, {"version", ""}, {"notes", ""}}));

    boost::asio::io_context ioc;
    auto stop = std::make_shared<vantelle_server::Watch>(false);
    boost::asio::co_spawn(
        ioc, vantelle_server::version_check_loop(server.shared(), quorral_utils::http::make_transport(), stop, 50ms),
        boost::asio::detached);
    std::thread runner([&] { ioc.run(); });

    auto checks = [&] {
        int n = 0;
        for (const auto& r : backend.requests()) n += r["path"] == "/api/version/latest";
        return n;
    };
    // Waits for two more checks, so the record published before them has been read.
    auto after_two_checks = [&] {
        int target = checks() + 2;
        for (int i = 0; i < 400 && checks() < target; ++i) std::this_thread::sleep_for(10ms);
        return notice(server.ws_port());
    };
    const json older = {{"show", false}, {"version", ""}, {"notes", ""}};
    // No record, an equal, an older and unusable versions leave the notice off.
    EXPECT_EQ(after_two_checks(), older);
    for (json record : {json{{"version", "3.2.22"}}, json{{"version", "3.2.3"}}, json{{"version", "3.3"}},
                        json{{"version", "3.3.0-rc1"}}, json{{"version", ""}}}) {
        test_support::publish_release(backend, record);
        EXPECT_EQ(after_two_checks(), older) << record;
    }
    // Blanks around the version are trimmed by this check.
    test_support::publish_release(backend, {{"version", " 3.10.0 "}, {"release_notes", "Bigger"}});
    EXPECT_EQ(after_two_checks(), (json{{"show", true}, {"version", " 3.10.0 "}, {"notes", "Bigger"}}));
    test_support::publish_release(backend, {{"version", "3.11.0"}, {"release_notes", "Newer"}});
    const json newest = {{"show", true}, {"version", "3.11.0"}, {"notes", "Newer"}};
    EXPECT_EQ(after_two_checks(), newest);
    // Later answers that are not newer, and failures, leave it in place.
    test_support::publish_release(backend, {{"version", "3.2.22"}});
    EXPECT_EQ(after_two_checks(), newest);
    test_support::publish_release(backend, nullptr);
    EXPECT_EQ(after_two_checks(), newest);

    stop->send(true);
    runner.join();  // the task ended: nothing is left on the io_context
}

}  // namespace
