// Terminal harness for the client: a temporary HOME with its own server ports,
// the real programs run as child processes, and the full-screen client run
// inside a private tmux server whose screen and terminal modes tests read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tui_harness {

using namespace std::chrono_literals;

// Polls `cond` every 50 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
std::uint16_t free_port();
std::string slurp(const std::string& path);
bool process_alive(pid_t pid);
// One HTTP/1.1 request to 127.0.0.1:port; status (0 when nothing answered) and body.
std::pair<int, std::string> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                         const std::string& body = "", const std::string& token = "");

// A child process with extra environment, output going to files.
class Child {
public:
    Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env, std::string stdout_path,
          std::string stderr_path, std::string stdin_text = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // Exit status, or none when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A Node peer under testing/ that prints "PORT <n>" once it listens: the
// stand-in backend (backend/server.js) or the scripted HTTP server
// (http/scripted_server.js ROUTES_JSON).
class NodePeer {
public:
    explicit NodePeer(std::vector<std::string> args);
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A temporary HOME with the server program at ~/.vantelle/bin and free ports.
// Whatever server the programs started there is stopped when it goes.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& home() const { return home_; }
    std::string runtime() const { return home_ + "/.vantelle"; }
    std::string pid_file() const { return runtime() + "/server.pid"; }
    std::string server_log() const { return slurp(runtime() + "/server.log"); }
    std::map<std::string, std::string> env() const;
    std::uint16_t rest_port() const { return rest_; }
    std::uint16_t ws_port() const { return ws_; }

    // Runs `vantelle` with the words and the given standard input.
    CliResult vantelle(std::vector<std::string> words, std::string stdin_text = "",
                       std::chrono::milliseconds timeout = 60s);
    // The pid the file names, if it reads.
    std::optional<pid_t> recorded_pid() const;
    // One HTTP/1.1 request to the server's REST port; status and body.
    std::pair<int, std::string> http(const std::string& method, const std::string& path, const std::string& body = "",
                                     const std::string& token = "") const;

private:
    std::string home_;
    std::uint16_t rest_ = 0, ws_ = 0;
    std::unique_ptr<NodePeer> backend_;
};

// `vantelle` (or any command) inside a private tmux server.
class Tmux {
public:
    Tmux(const Sandbox& box, std::vector<std::string> argv, std::uint16_t width = 120, std::uint16_t height = 40);
    ~Tmux();
    // The visible screen as text, one line per row.
    std::string screen() const;
    // The same with the SGR sequences of every cell's colours.
    std::string styled_screen() const;
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 15s) const;
    // Keys in tmux's names ("Enter", "Down", "q"); `literal` sends the text as typed.
    void keys(const std::string& keys) const;
    void type(const std::string& text) const;
    bool dead() const;
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 15s) const;
    pid_t program_pid() const;
    struct Modes {
        bool alternate_screen = false;
        bool mouse = false;
        bool cursor_visible = true;
    };
    Modes modes() const;

private:
    std::string tmux(const std::string& args) const;
    std::string socket_;
    std::string conf_;
};

}  // namespace tui_harness
