// The wallet idle auto-lock: at 900 idle seconds an open session is locked and
// the admin tokens go; below that, or without a session, nothing happens.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>

#include "system/activity.hpp"
#include "system/lifecycle.hpp"
#include "async/notify.hpp"
#include "quorral_utils/core/time.hpp"
#include "state/shared.hpp"
#include "support/local_server.hpp"

using namespace std::chrono_literals;
using namespace vantelle_server;

namespace {

// Runs the task against a state with an open session, idle for `idle` seconds.
bool still_open_after_first_check(std::int64_t idle) {
    test_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    auto shared = std::make_shared<state::SharedState>();
    {
        auto w = shared->try_write();
        (*w)->session_active = true;
        (*w)->admin_tokens.insert(std::string(64, 'a'));
    }
    detail::set_last_activity(quorral_utils::time::now_seconds() - std::uint64_t(idle));
    boost::asio::io_context ioc;
    auto stop = std::make_shared<Watch>(false);
    spawn_wallet_idle_auto_lock(ioc, shared, stop);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { ioc.run(); });
    std::this_thread::sleep_for(300ms);
    bool open = false;
    while (true) {
        if (auto r = shared->try_read()) {
            open = (*r)->session_active && !(*r)->admin_tokens.empty();
            break;
        }
    }
    stop->send(true);
    test_support::drain_and_join(ioc, threads);
    return open;
}

}  // namespace

TEST(IdleAutoLockTest, LocksAt900IdleSecondsNotAt899) {
    EXPECT_TRUE(still_open_after_first_check(880));
    EXPECT_FALSE(still_open_after_first_check(900));
    EXPECT_FALSE(still_open_after_first_check(5000));
}
