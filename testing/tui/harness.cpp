/*
 * Harness that drives the terminal client and the server as child processes from tests. Child
 * spawns a command with files for stdin, stdout and stderr, and NodePeer starts a node script and
 * reads the port it prints. Sandbox owns a temporary HOME, two free ports and a backend peer, and
 * runs the client with an environment pointing at them. Tmux runs a command in a detached tmux
 * session so its screen, terminal modes and exit status can be read. http_request is a minimal
 * HTTP/1.1 client for the REST port that also handles chunked bodies. The pieces observe each
 * other through files and /proc: output files, the sandbox's pid file and pane captures, polled by
 * wait_until.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

// The POSIX process environment, copied by merged_env and passed unchanged to the node peer.
extern char** environ;

namespace tui_harness {

namespace fs = std::filesystem;

// cond is checked before the deadline, so a condition that already holds returns true even with a
// zero timeout; otherwise it polls every 50 ms and can overrun the timeout by up to one sleep plus
// cond's own cost.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Binding port 0 on loopback lets the kernel choose an unused port, which getsockname reads back
// before the socket is closed.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reads the whole file into a string; a missing file gives an empty string, which recorded_pid
// reads as no pid.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// waitpid with WNOHANG first reaps the process if it is an exited child of ours, so a zombie does
// not pass the kill(pid, 0) existence test.
bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    ::waitpid(pid, nullptr, WNOHANG);
    return ::kill(pid, 0) == 0;
}

namespace {

// The current environment goes into a key-sorted map and entries in extra override it; entries
// without '=' are dropped, and the output follows key order rather than environ's order.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// The pointers alias v's strings, so v must stay alive and unchanged while the array is in use;
// the trailing nullptr ends the argv or envp list.
std::vector<char*> c_array(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s' and
// the shell sees the text unchanged.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs cmd through the shell and gathers all of its stdout; when popen fails the result is empty,
// just as for a command with no output.
std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Matches the executable's file name from /proc, so a pid reused by another program is not
// signalled; a failed readlink, for example of a process already gone, counts as no match.
bool runs_server(pid_t pid) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename().string().starts_with("vantelle-server");
}

}  // namespace

// stdin_text is first written to a file named stdout_path plus ".in" and opened as fd 0; stdout
// and stderr are created or truncated with mode 0600. posix_spawnp searches PATH for argv[0], and
// a failed spawn leaves pid_ at -1, which wait_exit reports as no exit.
Child::Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env, std::string stdout_path,
             std::string stderr_path, std::string stdin_text) {
    std::string in_path = stdout_path + ".in";
    {
        std::ofstream in(in_path);
        in << stdin_text;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // envs and argv must outlive the spawn, since cenv and cargv point into their strings.
    auto envs = merged_env(env);
    auto cenv = c_array(envs);
    auto cargv = c_array(argv);
    if (::posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

// A child that wait_exit never reaped is killed and waited on, so none stays running or lingers as
// a zombie.
Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls every 20 ms. A normal exit gives its exit code, while a signal death gives 128 plus the
// signal number, so SIGKILL gives 137. nullopt means the child was never spawned or is still
// running at the deadline.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Runs node on the script under TESTING_DIR with its stdout on a pipe, then blocks reading one
// line. The parent closes its write end first, so the read ends at EOF if node exits without
// printing; without a "PORT " line port_ is left unset here.
NodePeer::NodePeer(std::vector<std::string> args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    std::vector<std::string> argv{"node", std::string(TESTING_DIR) + "/" + args.at(0)};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto cargv = c_array(argv);
    if (::posix_spawnp(&pid_, "node", &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[1]);
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipe_fds[0]);
    // For example "PORT 41234" gives 41234.
    if (line.rfind("PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

// SIGTERM then a blocking waitpid, so destruction returns only after node has exited.
NodePeer::~NodePeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Both ports are only picked here, not held, and the loop only keeps them distinct. The backend
// starts with --port 0 and reports the port it chose through NodePeer, and SERVER_BINARY is linked
// into runtime()/bin under the server's executable name.
Sandbox::Sandbox() {
    char tmpl[] = "/tmp/vantelle-tui-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    rest_ = free_port();
    do ws_ = free_port();
    while (ws_ == rest_);
    backend_ = std::make_unique<NodePeer>(std::vector<std::string>{"backend/server.js", "--port", "0"});
    fs::create_directories(runtime() + "/bin");
    fs::create_symlink(SERVER_BINARY, runtime() + "/bin/vantelle-server");
}

Sandbox::~Sandbox() {
    // Stop what the programs started here: the recorded server, and anything else on our port.
    if (auto pid = recorded_pid(); pid && process_alive(*pid) && runs_server(*pid)) {
        ::kill(*pid, SIGTERM);
        // The server gets 10 s to exit after SIGTERM before SIGKILL.
        if (!wait_until([&] { return !process_alive(*pid); }, 10s)) ::kill(*pid, SIGKILL);
    }
    // Also asks whatever listens on the REST port to shut down; with nothing there the connect
    // fails and the call returns status 0.
    http("POST", "/api/shutdown");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(home_, ec);
}

// Environment given to every client run: the sandbox HOME, both ports, the backend URL and debug
// logging.
std::map<std::string, std::string> Sandbox::env() const {
    return {{"HOME", home_},
            {"VANTELLE_REST_PORT", std::to_string(rest_)},
            {"VANTELLE_WS_PORT", std::to_string(ws_)},
            {"VANTELLE_BACKEND_URL", backend_->url()},
            {"SPDLOG_LEVEL", "debug"}};
}

// TUI_BINARY is prepended, and each call gets numbered files cli1, cli2 and so on under home. The
// inner scope lets Child's destructor kill a run that outlived the timeout before the files are
// read. status is -1 on timeout or spawn failure.
CliResult Sandbox::vantelle(std::vector<std::string> words, std::string stdin_text, std::chrono::milliseconds timeout) {
    words.insert(words.begin(), TUI_BINARY);
    static int counter = 0;
    std::string base = home_ + "/cli" + std::to_string(++counter);
    CliResult r;
    {
        Child c(words, env(), base + ".out", base + ".err", std::move(stdin_text));
        r.status = c.wait_exit(timeout).value_or(-1);
    }
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    return r;
}

// Empty or non-numeric contents give nullopt; stol skips leading whitespace and stops at trailing
// text, so "123\n" gives 123.
std::optional<pid_t> Sandbox::recorded_pid() const {
    std::string text = slurp(pid_file());
    if (text.empty()) return std::nullopt;
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (...) {
        return std::nullopt;
    }
}

std::pair<int, std::string> Sandbox::http(const std::string& method, const std::string& path, const std::string& body,
                                          const std::string& token) const {
    return http_request(rest_, method, path, body, token);
}

// Each call opens a fresh loopback connection and sends Connection: close, so the reply ends at
// EOF and is read in full. A refused connection gives status 0 and an empty body.
std::pair<int, std::string> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                         const std::string& body, const std::string& token) {
    const std::uint16_t rest_ = port;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(rest_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {0, ""};
    }
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rest_) +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += "\r\n" + body;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string resp;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The status starts at offset 9, just past "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200; a
    // reply of 12 bytes or fewer leaves it at 0.
    int status = 0;
    if (resp.size() > 12) status = std::atoi(resp.c_str() + 9);
    auto sep = resp.find("\r\n\r\n");
    if (sep == std::string::npos) return {status, ""};
    std::string head = resp.substr(0, sep);
    std::string payload = resp.substr(sep + 4);
    // Headers are lowercased so that the transfer-encoding check ignores case.
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("transfer-encoding: chunked") == std::string::npos) return {status, payload};
    // Each chunk is a hex size line, the data, then CRLF; decoding stops at the zero-size chunk or
    // at a size line with no CRLF. For example "5\r\nhello\r\n0\r\n\r\n" gives "hello".
    std::string decoded;
    std::size_t pos = 0;
    while (pos < payload.size()) {
        auto eol = payload.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::size_t size = std::stoul(payload.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) break;
        decoded += payload.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return {status, decoded};
}

// Naming the socket after this process's pid and a free port number puts each instance on its own
// tmux server. The config sets the terminal type and turns off the status line, so captures hold
// only the pane's text.
Tmux::Tmux(const Sandbox& box, std::vector<std::string> argv, std::uint16_t width, std::uint16_t height) {
    socket_ = "vt" + std::to_string(::getpid()) + "_" + std::to_string(free_port());
    conf_ = box.home() + "/" + socket_ + ".conf";
    {
        std::ofstream c(conf_);
        c << "set -g default-terminal xterm-256color\nset -g status off\n";
    }
    // A shell stays in the pane after the program ends, so the terminal modes the
    // program left behind can be read, and reports the exit status on screen.
    std::string cmd = "env";
    // The command is built as one shell string with every value quoted, and the whole string is
    // quoted again for the tmux call, which run_capture hands to the shell.
    for (const auto& [k, v] : box.env()) cmd += " " + k + "=" + shell_quote(v);
    for (const auto& a : argv) cmd += " " + shell_quote(a);
    // After the program ends, "[exit N]" is printed and sleep keeps the pane open; dead and
    // wait_exit look for that marker.
    cmd += "; echo \"[exit $?]\"; exec sleep 3600";
    tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " -s main " +
         shell_quote(cmd));
}

Tmux::~Tmux() {
    // The client ends with the session; the server it may have started is the sandbox's to stop.
    if (auto pid = program_pid(); pid > 0) ::kill(pid, SIGKILL);
    // kill-server ends this instance's tmux server, together with the pane's shell and sleep.
    tmux("kill-server");
    ::unlink(conf_.c_str());
}

// Every command uses this instance's private socket and config; stderr is discarded, so only
// tmux's stdout comes back.
std::string Tmux::tmux(const std::string& args) const {
    return run_capture("tmux -L " + socket_ + " -f " + shell_quote(conf_) + " " + args + " 2>/dev/null");
}

// -e keeps the escape sequences for colours and attributes in the styled capture.
std::string Tmux::screen() const { return tmux("capture-pane -p -t main"); }
std::string Tmux::styled_screen() const { return tmux("capture-pane -e -p -t main"); }

bool Tmux::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout);
}

// keys goes to tmux unquoted, so key names such as Enter or C-c are interpreted, while type sends
// its text literally with -l.
void Tmux::keys(const std::string& keys) const { tmux("send-keys -t main " + keys); }
void Tmux::type(const std::string& text) const { tmux("send-keys -t main -l " + shell_quote(text)); }

bool Tmux::dead() const { return screen().find("[exit ") != std::string::npos; }

// Reads the number straight after "[exit " in the captured screen, so "[exit 3]" gives 3.
std::optional<int> Tmux::wait_exit(std::chrono::milliseconds timeout) const {
    if (!wait_until([&] { return dead(); }, timeout)) return std::nullopt;
    std::string s = screen();
    return std::atoi(s.c_str() + s.find("[exit ") + 6);
}

// pane_pid is the shell, and the first pid in its /proc children list is the program while it
// runs. Once the program ends that child is sleep, which also gives -1, as does a missing pane or
// a missing child.
pid_t Tmux::program_pid() const {
    std::string shell = tmux("display -p -t main '#{pane_pid}'");
    int sh = std::atoi(shell.c_str());
    if (sh <= 0) return -1;
    // The shell's one child is the program while it runs.
    std::string children = slurp("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    int pid = std::atoi(children.c_str());
    if (pid <= 0) return -1;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename() == "sleep" ? -1 : pid;
}

// The flags are read as single characters at offsets 0, 2 and 4 of the space-separated output, so
// "1 0 1" means alternate screen on, mouse off and cursor visible; output that is too short leaves
// the remaining flags false.
Tmux::Modes Tmux::modes() const {
    std::string s = tmux("display -p -t main '#{alternate_on} #{mouse_any_flag} #{cursor_flag}'");
    Modes m;
    m.alternate_screen = s.size() > 0 && s[0] == '1';
    m.mouse = s.size() > 2 && s[2] == '1';
    m.cursor_visible = s.size() > 4 && s[4] == '1';
    return m;
}

}  // namespace tui_harness
