/*
 * Runs the terminal client as one coroutine. It prepares the runtime directory and log, takes over
 * the terminal, restores a session or picks the first screen, then starts two background
 * coroutines and a thread that reads the terminal. The main loop serves four sources, one item per
 * pass: a redraw tick, terminal events, server state snapshots and background results. When none
 * is ready it sleeps on a shared notifier or the tick timer. Snapshot and result channels wake the
 * loop's notifier, while user actions and admin-token changes wake a second notifier on a strand
 * used by the input link. On exit it either hands off to the updater, or revokes the token,
 * optionally stops the server and returns the terminal.
 */
#include "app/event_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.hpp"
#include "app/background.hpp"
#include "app/channels.hpp"
#include "app/server.hpp"
#include "input/input.hpp"
#include "net/http.hpp"
#include "net/links.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "quorral_utils/tui/events.hpp"
#include "quorral_utils/tui/terminal.hpp"
#include "views/layout.hpp"

namespace vantelle {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using quorral_utils::error::fail;
using quorral_utils::error::KrelError;
using quorral_utils::error::Status;
namespace tui = quorral_utils::tui;

namespace {
constexpr const char* kLog = "vantelle";
// The redraw period. A tick draws only when something marked the app dirty, so an idle screen is
// not redrawn.
constexpr auto kTick = std::chrono::milliseconds(100);
// Notifications older than this, in milliseconds, are dropped on the next tick.
constexpr std::uint64_t kToastTtlMs = 6000;
constexpr const char* kInstallScriptUrl = "https://vantelle.app/install.sh";

// Terminal input read on a thread of its own (the reader blocks in poll) and
// queued for the loop.
class TerminalEvents {
public:
    // The reader thread starts inside the constructor, so every member it uses must already be
    // built; wake_, the mutex and the queue are all declared before thread_.
    explicit TerminalEvents(std::shared_ptr<app::Notifier> wake) : wake_(std::move(wake)) {
        thread_ = std::thread([this] { run(); });
    }
    // Joining waits for the reader to notice stop_, which takes at most one 50 ms read timeout
    // plus the handling of what that read returned.
    ~TerminalEvents() {
        stop_ = true;
        thread_.join();
    }
    struct Item {
        std::optional<tui::Event> event;  // none: the input has ended
    };
    // Never blocks: gives the oldest queued item, or none when the queue is empty.
    std::optional<Item> take() {
        std::lock_guard lk(m_);
        if (queue_.empty()) return std::nullopt;
        Item i = std::move(queue_.front());
        queue_.pop_front();
        return i;
    }
    bool has_item() {
        std::lock_guard lk(m_);
        return !queue_.empty();
    }

private:
    void run() {
        tui::EventReader reader(0, 1);
        while (!stop_) {
            // The 50 ms timeout bounds how long a stop request goes unnoticed.
            auto events = reader.read(std::chrono::milliseconds(50));
            if (!events) {
                // The end of input is recognised by its message text; it queues the end marker and
                // stops the thread, while other read errors just lead to the next read.
                if (events.error().message_or_placeholder() == "terminal input ended") {
                    push(Item{std::nullopt});
                    return;
                }
                continue;  // a read error is passed over
            }
            for (auto& e : *events) push(Item{std::move(e)});
        }
    }
    // The lock is released before notifying, so the woken loop can take the item at once.
    void push(Item i) {
        {
            std::lock_guard lk(m_);
            queue_.push_back(std::move(i));
        }
        wake_->notify();
    }
    std::shared_ptr<app::Notifier> wake_;
    std::mutex m_;
    std::deque<Item> queue_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The client log, created private: it names wallets and addresses.
Status open_log(const std::string& runtime) {
    std::string path = runtime + "/tui.log";
    // The file is created with mode 0600, and fchmod narrows an existing file that had wider
    // permissions. If open fails, the logger is still pointed at the path.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return quorral_utils::log::init_to_file(path);
}

// Runs blocking work on a thread of its own and waits without blocking the run time.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    // std::async with launch::async gives the work its own thread. Polling the future every 20 ms
    // lets other coroutines on the executor keep running while this one waits.
    auto fut = std::async(std::launch::async, std::move(f));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return fut.get();
}

asio::awaitable<void> restore_or_check(app::App& app) {
    // A restored external session clears both the passphrase gate and onboarding. Otherwise,
    // finding wallets leaves the flags as they are, and finding none turns on onboarding. Failed
    // checks are only logged and also leave the flags unchanged.
    auto restored = co_await http::try_restore_external_session();
    if (restored && *restored) {
        app.admin_token = (*restored)->admin_token;
        app.external_address = (*restored)->address;
        app.passphrase_gate = false;
        app.onboarding = false;
        QU_LOG_INFO(kLog, "Restored external wallet session: {}", (*restored)->address);
        co_return;
    }
    if (!restored) QU_LOG_WARN(kLog, "Could not restore external session: {}", restored.error());
    auto exists = co_await http::check_wallets_exist();
    if (!exists) {
        QU_LOG_WARN(kLog, "Could not check wallet existence: {}", exists.error());
    } else if (*exists) {
        QU_LOG_INFO(kLog, "Wallets found, showing passphrase prompt");
    } else {
        app.onboarding = true;
        QU_LOG_INFO(kLog, "No wallets found, entering first-run setup");
    }
}

// Downloads the installer over verified HTTPS into a private directory and runs it.
asio::awaitable<void> run_update() {
    std::cout << "Downloading install script from " << kInstallScriptUrl << " ..." << std::endl;
    quorral_utils::http::Request req;
    req.url = kInstallScriptUrl;
    req.timeout = std::chrono::seconds(60);
    auto reply = co_await quorral_utils::http::request(std::move(req));
    // Each failure prints a message and returns without running anything; only a 2xx reply whose
    // body was read without error is written out.
    if (!reply) {
        std::cerr << "Failed to download install script: " << reply.error().message_or_placeholder() << std::endl;
        co_return;
    }
    if (reply->status < 200 || reply->status > 299) {
        std::cerr << "Failed to download install script: HTTP " << quorral_utils::http::status_text(reply->status)
                  << std::endl;
        co_return;
    }
    if (reply->body_error) {
        std::cerr << "Failed to read install script response: " << reply->body_error->message_or_placeholder()
                  << std::endl;
        co_return;
    }
    // mkdtemp creates a new directory with mode 0700, and O_EXCL makes open fail if install.sh
    // already exists there. The script itself is created with mode 0700.
    char dir_template[] = "/tmp/vantelle-update-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) {
        std::cerr << "Failed to write install script: " << std::strerror(errno) << std::endl;
        co_return;
    }
    std::string path = std::string(dir) + "/install.sh";
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0700);
    auto written =
        fd >= 0 ? quorral_utils::tui::write_all(fd, reply->body) : Status(fail(quorral_utils::fs::io_error(errno)));
    if (fd >= 0) ::close(fd);
    if (!written) {
        std::cerr << "Failed to write install script: " << written.error().message_or_placeholder() << std::endl;
        co_return;
    }
    std::cout << "Running install script ...\n" << std::endl;
    ::execlp("sh", "sh", path.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails, since a successful exec replaces this process and never
    // returns.
    std::cerr << "Failed to exec install script: " << std::strerror(errno) << std::endl;
}

}  // namespace

asio::awaitable<Status> run_tui() {
    auto ex = co_await asio::this_coro::executor;
    auto runtime = server::get_runtime_path();
    // Any failure while setting up the runtime directory or log returns before the terminal is
    // taken over.
    if (!runtime) co_return fail(std::move(runtime.error()));
    QU_CO_TRY_VOID(quorral_utils::fs::ensure_dir(*runtime));
    QU_CO_TRY_VOID(open_log(*runtime));

    auto term = tui::init_terminal();
    if (!term) co_return fail(std::move(term.error()));
    tui::Terminal terminal = std::move(*term);
    // Any way out of this scope, an exception included, gives the terminal back.
    tui::TerminalGuard guard;
    (void)terminal.hide_cursor();

    auto app = std::make_unique<app::App>();
    // Runs before the loop, so the first draw already shows the right screen.
    co_await restore_or_check(*app);

    auto loop_wake = std::make_shared<app::Notifier>(ex);
    // The link's notifier runs on a strand, the same kind of executor the input coroutine is
    // spawned on below.
    auto link_wake = std::make_shared<app::Notifier>(asio::make_strand(ex));
    auto [snap_tx, snap_rx] = app::Channel<app::UiState>::make(loop_wake);
    auto [result_tx, result_rx] = app::Channel<BackgroundResult>::make(loop_wake);
    auto [action_tx, action_rx] = app::Channel<app::UserAction>::make(link_wake);
    // The token cell starts with whatever token restore_or_check found, and later changes reach
    // the link through store.
    auto [token_writer, token_reader] = app::TokenCell::make(app->admin_token, link_wake);

    asio::co_spawn(ex, websocket_state_receiver(std::move(snap_tx)), asio::detached);
    asio::co_spawn(asio::make_strand(ex), ws_input::run(std::move(action_rx), std::move(token_reader), link_wake),
                   asio::detached);

    // Shares loop_wake so terminal events wake the same wait as the channels. events.reset() after
    // the loop joins its thread.
    auto events = std::make_unique<TerminalEvents>(loop_wake);
    asio::steady_timer timer(ex);
    auto next_tick = std::chrono::steady_clock::now();
    std::mt19937 rng(std::random_device{}());
    bool quit = false;

    while (!quit && !app->update_requested) {
        auto now = std::chrono::steady_clock::now();
        // The index order fixes the source numbers used below: 0 tick, 1 terminal event, 2 server
        // snapshot, 3 background result.
        std::array<bool, 4> ready{now >= next_tick, events->has_item(), snap_rx.has_item(), result_rx.has_item()};
        if (!ready[0] && !ready[1] && !ready[2] && !ready[3]) {
            timer.expires_at(next_tick);
            // Sleeps until any source notifies or the next tick is due; loop_wake covers the
            // terminal, snapshot and result sources.
            co_await (loop_wake->wait() || timer.async_wait(asio::use_awaitable));
            continue;
        }
        // One item per pass; the first source tried is drawn at random so none starves.
        std::size_t start = rng() % 4;
        // For example, with ready {false, true, false, true} and start 2, k = 0 tries 2 (not
        // ready) and k = 1 picks 3. At least one source is ready here, so the search always finds
        // one.
        std::size_t source = 0;
        for (std::size_t k = 0; k < 4; ++k)
            if (ready[(start + k) % 4]) {
                source = (start + k) % 4;
                break;
            }
        switch (source) {
            case 0: {
                // After a stall, taking the max with now drops missed ticks instead of running
                // them back to back. For example, next_tick 1000 ms and now 1450 ms gives 1450 ms,
                // not 1100.
                next_tick = std::max(next_tick + kTick, now);
                auto before = app->notifications.size();
                std::erase_if(app->notifications, [](const auto& n) { return n.is_expired(kToastTtlMs); });
                if (app->notifications.size() != before) app->dirty = true;
                // Expired toasts count as a change, so their removal is drawn even when nothing
                // else happened.
                if (app->dirty) {
                    auto drawn = terminal.draw([&](tui::Frame& f) { layout::render(f, *app); });
                    if (!drawn) {
                        // The terminal goes back to the user before the error is reported.
                        (void)tui::restore_terminal(terminal);
                        co_return fail(std::move(drawn.error()));
                    }
                    app->dirty = false;
                }
                break;
            }
            case 1: {
                auto item = events->take();
                if (!item) break;
                // An item without an event is the reader's end-of-input marker and ends the loop.
                if (!item->event) {
                    quit = true;
                    break;
                }
                if (auto* key = std::get_if<tui::KeyEvent>(&*item->event)) {
                    bool q = co_await input::handle_input(*app, *key, result_tx, action_tx);
                    // Snapshots already queued are older than the refresh and would overwrite it,
                    // so they are drained unread.
                    if (app->state_refreshed) {
                        while (snap_rx.try_receive()) {}
                        app->state_refreshed = false;
                    }
                    if (q) {
                        quit = true;
                        break;
                    }
                    app->dirty = true;
                    // The server hears only of view changes, not of every key.
                    if (app->view != app->last_sent_view) {
                        action_tx.send(app::UserAction{app::action::Navigate{std::string(app::view_name(app->view))}});
                        app->last_sent_view = app->view;
                    }
                    // Only a changed token is stored, so the link is not woken on every key.
                    if (token_writer.get() != app->admin_token) token_writer.store(app->admin_token);
                } else if (auto* mouse = std::get_if<tui::MouseEvent>(&*item->event)) {
                    handle_mouse_scroll(*app, mouse->kind, mouse->column, mouse->row);
                    app->dirty = true;
                }
                break;
            }
            case 2:
                // Snapshots are taken one per pass like every other source, and dirty is not set
                // here.
                if (auto s = snap_rx.try_receive()) app->apply_server_state(std::move(*s));
                break;
            case 3:
                if (auto r = result_rx.try_receive()) {
                    // An update request ends the loop before any other handling; the update path
                    // after the loop acts on it.
                    if (std::holds_alternative<bg::UpdateRequested>(*r)) {
                        app->update_requested = true;
                        break;
                    }
                    handle_background_result(*app, std::move(*r), ex);
                    app->dirty = true;
                }
                break;
        }
    }
    // Stops and joins the reader thread before the terminal is restored or the process handed
    // over.
    events.reset();

    // The update path restores the terminal itself and dismisses the guard, stops the server on a
    // blocking thread, then hands over to the installer. run_update returns only if it fails.
    if (app->update_requested) {
        QU_CO_TRY_VOID(tui::restore_terminal(terminal));
        guard.dismiss();
        (void)co_await run_blocking([] { return server::stop_server(); });
        co_await run_update();
        co_return Status{};
    }

    // On quit, the admin token is revoked on the server with a 2-second timeout, and the outcome
    // is ignored.
    if (app->admin_token) {
        if (auto client = http::http_client(2, app->admin_token)) {
            (void)co_await http::api_post_empty_ok(app->admin_token, "/api/auth/revoke", 2);
        }
    }
    // Stopping runs on a blocking thread through run_blocking; a failure is logged without
    // changing the returned status.
    if (app->stop_server_on_quit) {
        auto stopped = co_await run_blocking([] { return server::stop_server(); });
        if (!stopped) QU_LOG_WARN(kLog, "Failed to stop server on quit: {}", stopped.error().display());
    }
    // Restoring explicitly reports a failure, and dismiss then keeps the guard from restoring a
    // second time.
    QU_CO_TRY_VOID(tui::restore_terminal(terminal));
    guard.dismiss();
    co_return Status{};
}

}  // namespace vantelle
