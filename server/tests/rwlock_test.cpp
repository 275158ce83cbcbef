#include "async/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using vantelle_server::rwlock::AsyncRwLock;
using vantelle_server::rwlock::Guard;
using vantelle_server::rwlock::Locked;
using vantelle_server::rwlock::Mode;

namespace {

// Spawns a coroutine that takes the lock, records its name, and hands the
// guard to the test, which releases it by resetting `held`.
struct Acquirer {
    Acquirer(std::string n, Mode m) : name(std::move(n)), mode(m) {}
    std::string name;
    Mode mode;
    std::optional<Guard> held;
    bool acquired = false;
};

asio::awaitable<void> take(AsyncRwLock& lock, Acquirer& a, std::vector<std::string>& order) {
    Guard g;
    if (a.mode == Mode::Read)
        g = co_await lock.read();
    else
        g = co_await lock.write();
    a.acquired = true;
    order.push_back(a.name);
    a.held = std::move(g);
}

void spin(asio::io_context& io) {
    io.restart();
    io.poll();
}

}  // namespace

TEST(RwLockTest, ReadersShareWritersExclude) {
    AsyncRwLock lock;
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(lock.active_readers(), 2u);
    EXPECT_FALSE(lock.try_write());
    r1.reset();
    r2.reset();
    auto w = lock.try_write();
    ASSERT_TRUE(w);
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    w.reset();
    EXPECT_FALSE(lock.writer_active());
    EXPECT_TRUE(lock.try_read());
}

TEST(RwLockTest, MovedGuardReleasesOnce) {
    AsyncRwLock lock;
    Guard g = std::move(*lock.try_write());
    Guard h = std::move(g);
    EXPECT_FALSE(g.owns_lock());
    EXPECT_TRUE(h.owns_lock());
    h.unlock();
    h.unlock();
    EXPECT_TRUE(lock.try_write());
}

// A writer that arrives while readers hold the lock is served before readers
// that arrive after it, so a stream of overlapping readers cannot starve it.
TEST(RwLockTest, WaitingWriterIsNotStarvedByLaterReaders) {
    asio::io_context io;
    AsyncRwLock lock;
    std::vector<std::string> order;
    Acquirer r1{"r1", Mode::Read}, w{"w", Mode::Write}, r2{"r2", Mode::Read}, r3{"r3", Mode::Read};

    asio::co_spawn(io, take(lock, r1, order), asio::detached);
    spin(io);
    ASSERT_TRUE(r1.acquired);
    asio::co_spawn(io, take(lock, w, order), asio::detached);
    spin(io);
    asio::co_spawn(io, take(lock, r2, order), asio::detached);
    spin(io);
    EXPECT_FALSE(w.acquired);
    EXPECT_FALSE(r2.acquired) << "a reader slipped past a waiting writer";

    // More readers keep arriving while r1 still reads.
    asio::co_spawn(io, take(lock, r3, order), asio::detached);
    spin(io);
    EXPECT_FALSE(r3.acquired);

    r1.held.reset();
    spin(io);
    EXPECT_TRUE(w.acquired);
    EXPECT_FALSE(r2.acquired);
    w.held.reset();
    spin(io);
    // The readers queued behind the writer go in together.
    EXPECT_TRUE(r2.acquired);
    EXPECT_TRUE(r3.acquired);
    EXPECT_EQ(lock.active_readers(), 2u);
    r2.held.reset();
    r3.held.reset();
    spin(io);
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "w", "r2", "r3"}));
    EXPECT_EQ(lock.active_readers(), 0u);
}

// Waiters are served in arrival order: a reader waiting behind a writer is not
// overtaken by writers that come later.
TEST(RwLockTest, ReaderIsNotStarvedByLaterWriters) {
    asio::io_context io;
    AsyncRwLock lock;
    std::vector<std::string> order;
    Acquirer w1{"w1", Mode::Write}, r{"r", Mode::Read}, w2{"w2", Mode::Write}, w3{"w3", Mode::Write};
    for (auto* a : {&w1, &r, &w2, &w3}) {
        asio::co_spawn(io, take(lock, *a, order), asio::detached);
        spin(io);
    }
    std::vector<Acquirer*> all{&w1, &r, &w2, &w3};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(all[i]->acquired) << all[i]->name;
        for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(all[j]->acquired) << all[j]->name;
        all[i]->held.reset();
        spin(io);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"w1", "r", "w2", "w3"}));
}

// Many coroutines on a thread pool: writers never overlap anything, readers
// see consistent data, and everyone finishes.
TEST(RwLockTest, ConsistentUnderThreadPool) {
    struct Pair {
        long a = 0, b = 0;
    };
    Locked<Pair> shared;
    asio::thread_pool pool(4);
    std::atomic<int> inconsistent{0}, done{0};
    constexpr int kWriters = 8, kReaders = 8, kRounds = 300;
    for (int i = 0; i < kWriters; ++i)
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                for (int k = 0; k < kRounds; ++k) {
                    auto g = co_await shared.write();
                    g->a += 1;
                    std::this_thread::yield();
                    g->b += 1;
                }
                ++done;
            },
            asio::detached);
    for (int i = 0; i < kReaders; ++i)
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                for (int k = 0; k < kRounds; ++k) {
                    auto g = co_await shared.read();
                    if (g->a != g->b) ++inconsistent;
                }
                ++done;
            },
            asio::detached);
    pool.join();
    EXPECT_EQ(done.load(), kWriters + kReaders);
    EXPECT_EQ(inconsistent.load(), 0);
    auto g = shared.try_read();
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->a, kWriters * kRounds);
}

// A grant whose waiter never runs (its io_context goes away) is handed back.
TEST(RwLockTest, DroppedGrantReleasesTheLock) {
    AsyncRwLock lock;
    auto held = lock.try_write();
    {
        asio::io_context io;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { auto g = co_await lock.write(); }, asio::detached);
        io.poll();
        EXPECT_EQ(lock.waiting(), 1u);
        held.reset();  // grant posted to `io`, which is destroyed unrun
    }
    EXPECT_FALSE(lock.writer_active());
    EXPECT_TRUE(lock.try_write());
}
