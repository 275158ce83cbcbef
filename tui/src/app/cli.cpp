/*
 * Parses the command words and runs one of: the version or help text, clearing the server's state
 * file, a server subcommand, or the TUI. Words are matched anywhere in the list and checked in
 * that fixed order, so `vantelle server -h` prints help. Starting or restarting the server first
 * reads a passphrase, then unlocks the wallet with it and wipes a non-empty one before returning
 * or exiting. The TUI runs the event loop coroutine on an io_context shared by a thread pool and
 * stops the context when that coroutine finishes.
 */
#include "app/cli.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/event_loop.hpp"
#include "app/server.hpp"
#include "quorral_utils/core/fs.hpp"

namespace vantelle {

namespace {

// Matches a whole word at any position.
bool has_word(const std::vector<std::string>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

constexpr const char* kHelp =
    "\n"
    "Usage:\n"
    "  vantelle                   Launch TUI (auto-starts server if not running)\n"
    "  vantelle server start      Start the server in the background\n"
    "  vantelle server stop       Stop the server\n"
    "  vantelle server restart    Restart the server\n"
    "  vantelle server status     Check if the server is running\n"
    "  vantelle --no-server       Launch TUI without auto-starting server\n"
    "  vantelle clear-state       Delete ~/.vantelle/state.json\n"
    "  vantelle -v                Print version\n"
    "  vantelle -h                Print help\n"
    "\n"
    "Controls:\n"
    "  Tab/BackTab   Cycle panel (Sidebar/Center/QuickPanel)\n"
    "  Up/Down       Navigate within focused panel\n"
    "  Left/Right    Change selections\n"
    "  Enter         Confirm / select / edit field\n"
    "  Esc           Stop editing / cancel / dismiss\n"
    "  n             New wallet (wallet view)\n"
    "  b             Buy credits (wallet view)\n"
    "  s             Send (wallet view)\n"
    "  q/Ctrl-C      Quit\n"
    "  Q             Quit and stop server\n";

constexpr const char* kServerUsage =
    "Usage:\n"
    "  vantelle server start    Start the server\n"
    "  vantelle server stop     Stop the server\n"
    "  vantelle server restart  Restart the server\n"
    "  vantelle server status   Check server status\n";

// One line from standard input, echo off while typing on a terminal. Empty on failure.
std::string read_passphrase() {
    std::cout << "Passphrase (Enter to skip): " << std::flush;
    termios saved{};
    // Echo is changed only when standard input is a terminal whose settings could be read.
    bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        // ECHO off hides the typed characters; ECHONL still echoes the newline, so the output
        // moves on after Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string line;
    if (!std::getline(std::cin, line)) line.clear();
    // Restores the saved settings whether or not a line was read.
    if (tty) ::tcsetattr(0, TCSAFLUSH, &saved);
    // Drops a trailing carriage return from input that ends lines with CRLF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void wipe(std::string& s) {
    ::explicit_bzero(s.data(), s.size());
    s.clear();
}

int clear_state() {
    auto runtime = server::get_runtime_path();
    if (!runtime) {
        std::cerr << "Error: " << runtime.error().debug() << "\n";
        return 1;
    }
    std::string path = *runtime + "/state.json";
    // A running server would write its state straight back: refuse instead of reporting a clear that does not hold.
    if (auto pid = server::is_server_running()) {
        std::cerr << "Server is running (pid " << *pid << "); stop it first with `vantelle server stop`\n";
        return 1;
    }
    // Also catches a server that answers on its REST port but has no PID file, as the status
    // subcommand does.
    if (server::rest_port_answers()) {
        std::cerr << "A server is running; stop it first with `vantelle server stop`\n";
        return 1;
    }
    if (::unlink(path.c_str()) == 0) {
        std::cout << "Cleared " << path << "\n";
        return 0;
    }
    // A missing file is a success: there is nothing to clear.
    if (errno == ENOENT) {
        std::cout << "Nothing to clear (" << path << ")\n";
        return 0;
    }
    std::cerr << "Failed to clear " << path << ": " << quorral_utils::fs::io_error(errno).message_or_placeholder()
              << "\n";
    return 1;
}

}  // namespace

namespace server {

quorral_utils::error::Status handle_server_subcommand(const std::vector<std::string>& words) {
    auto it = std::find(words.begin(), words.end(), "server");
    // The word right after "server"; an empty string when none follows, which falls through to the
    // usage text.
    std::string sub = (it != words.end() && it + 1 != words.end()) ? *(it + 1) : std::string();
    if (sub == "status") {
        if (auto pid = is_server_running())
            std::cout << "Server running (pid " << *pid << ")\n";
        else if (rest_port_answers())
            std::cout << "Server running (external, no PID file)\n";
        else
            std::cout << "Server not running\n";
        return {};
    }
    if (sub == "stop") {
        auto r = stop_server();
        if (!r) {
            std::cerr << r.error().display() << "\n";
            // Ends the process with status 1 at once instead of returning the error to main.
            std::exit(1);
        }
        std::cout << "Server stopped\n";
        return {};
    }
    if (sub != "start" && sub != "restart") {
        std::cout << kServerUsage;
        return {};
    }
    // Read before anything is stopped or started, so the prompt comes before any change to the
    // server.
    std::string passphrase = read_passphrase();
    // Restart stops only a server found by is_server_running; otherwise it simply starts one.
    if (sub == "restart" && is_server_running()) {
        if (auto r = stop_server(); !r) {
            wipe(passphrase);
            return r;
        }
    }
    auto pid = start_server_background();
    if (!pid) {
        wipe(passphrase);
        std::cerr << pid.error().display() << "\n";
        std::exit(1);
    }
    std::cout << (sub == "restart" ? "Server restarted (pid " : "Server started (pid ") << *pid << ")\n";
    if (passphrase.empty()) {
        std::cout << "Wallet locked (unlock later via TUI)\n";
        return {};
    }
    auto n = unlock_server_wallet(passphrase);
    wipe(passphrase);
    if (n) {
        std::cout << "Wallet unlocked (" << *n << " wallets)\n";
        return {};
    }
    std::cerr << "Wallet unlock failed: " << n.error().display() << "\n";
    std::cerr << "Stopping server\n";
    (void)stop_server();
    std::exit(1);
}

}  // namespace server

int main(const std::vector<std::string>& words) {
    quorral_utils::error::Status result;
    if (has_word(words, "--version") || has_word(words, "-v")) {
        std::cout << "vantelle v" << kVersion << "\n";
        return 0;
    }
    if (has_word(words, "--help") || has_word(words, "-h")) {
        std::cout << "vantelle v" << kVersion << "\n" << kHelp;
        return 0;
    }
    if (has_word(words, "clear-state")) return clear_state();
    if (has_word(words, "server")) {
        result = server::handle_server_subcommand(words);
    } else {
        if (!has_word(words, "--no-server")) server::ensure_server_running();
        boost::asio::io_context ctx;
        auto fut = boost::asio::co_spawn(ctx, run_tui(), boost::asio::use_future);
        // At least two threads; the main thread runs the context too, so the pool adds workers
        // minus one.
        unsigned workers = std::max(2u, std::thread::hardware_concurrency());
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < workers; ++i) pool.emplace_back([&] { ctx.run(); });
        // The loop's result ends the run; link tasks still alive are dropped with the context.
        std::thread waiter([&] {
            fut.wait();
            ctx.stop();
        });
        ctx.run();
        waiter.join();
        for (auto& t : pool) t.join();
        // fut.get() rethrows an exception that escaped run_tui; it is turned into an error status
        // here.
        try {
            result = fut.get();
        } catch (const std::exception& e) {
            result = quorral_utils::error::fail(quorral_utils::error::KrelError::from(e));
        }
    }
    if (!result) {
        std::cerr << "Error: " << result.error().debug() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vantelle
