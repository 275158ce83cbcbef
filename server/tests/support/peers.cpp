/*
 * Helpers that start peer programs and talk to them over plain sockets. Process launches a child
 * in its own process group, with stdin and stdout on pipes and stderr appended to a file. It reads
 * the child's "PORT n" line and stops it with SIGTERM, then SIGKILL. http is a blocking client for
 * one request: it reads until the peer closes or the deadline passes, then parses the status, the
 * headers and a chunked or plain body. BackendStandIn and EvmNode each start a node script through
 * Process, wait for its port, and drive it through http or a shell command.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero so a passed deadline reads as 0, which callers treat as timed out. Passing a
// negative value to poll instead would mean waiting forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/vantelle-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so tmpl holds the created path afterwards.
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                 std::string stderr_path) {
    // Starts from the parent's environment. An env entry with a value overrides a variable, and
    // one holding nullopt removes that variable from the child.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        if (v)
            merged[k] = *v;
        else
            merged.erase(k);
    }
    std::vector<std::string> env_text;
    for (auto& [k, v] : merged) env_text.push_back(k + "=" + v);
    // envp and args point into env_text and argv, which both live until posix_spawnp has returned.
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);

    int out[2], in[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except for the copies dup2 places on fds 0
    // and 1, which do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // stderr is opened inside the child in append mode, so children sharing a path add to the file
    // rather than overwrite it.
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process-group id of 0 means the child's own pid, so the child leads a new group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(in[0]);
    // The parent has already closed the child's pipe ends. So reading out_fd_ sees end of file
    // once the child exits, and the child sees end of file on stdin once in_fd_ is closed.
    out_fd_ = out[0];
    in_fd_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
    }
}

Process::~Process() { stop(); }

unsigned Process::wait_for_port(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Complete lines already buffered in pending_ are scanned before reading more. A line such
        // as "PORT 4312" returns 4312, and every other line is dropped.
        auto nl = pending_.find('\n');
        while (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (line.rfind("PORT ", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(5)));
            nl = pending_.find('\n');
        }
        pollfd p{out_fd_, POLLIN, 0};
        int ms = remaining_ms(deadline);
        // Throws when the deadline passes or poll fails. A later read of 0 means the child closed
        // its stdout.
        if (ms == 0 || ::poll(&p, 1, ms) <= 0) throw std::runtime_error("peer printed no port in time");
        char buf[512];
        auto n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("peer ended before printing its port");
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG checks without blocking. Once the child is reaped, pid_ becomes -1, so no later call
    // waits on that pid again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal gives 128 plus the signal number; for example, SIGTERM (15) gives
            // 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void Process::stop() {
    // Closing stdin first lets a child that reads its stdin see end of file. Then comes SIGTERM,
    // up to five seconds of waiting, and finally SIGKILL with a blocking wait.
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
}

HttpReply http(unsigned port, const std::string& method, const std::string& target, const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers, std::chrono::milliseconds limit) {
    HttpReply reply;
    auto deadline = Clock::now() + limit;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect returns the reply as constructed, with nothing parsed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    // Connection: close makes the server end the connection after replying, which is how the read
    // loop below knows the reply is complete.
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    bool has_type = false;
    for (auto& [k, v] : headers) {
        req += k + ": " + v + "\r\n";
        std::string lk = k;
        std::transform(lk.begin(), lk.end(), lk.begin(), ::tolower);
        has_type = has_type || lk == "content-type";
    }
    // A JSON content type is added only when there is a body and the caller set no content type. A
    // POST always gets Content-Length, even when it is 0.
    if (!body.empty() && !has_type) req += "Content-Type: application/json\r\n";
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    for (std::size_t sent = 0; sent < req.size();) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process; a partial
        // send resumes from offset sent.
        auto n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ms = remaining_ms(deadline);
        // Reading stops at the deadline, on a poll failure, or when recv returns 0 because the
        // peer closed.
        if (ms == 0 || ::poll(&p, 1, ms) <= 0) break;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);

    auto head_end = raw.find("\r\n\r\n");
    // Without a complete header block, for example when the deadline passed with nothing received,
    // only the default reply comes back.
    if (head_end == std::string::npos) return reply;
    std::string head = raw.substr(0, head_end);
    std::string rest = raw.substr(head_end + 4);
    auto first_eol = head.find("\r\n");
    std::string status_line = head.substr(0, first_eol);
    auto sp = status_line.find(' ');
    // The status is the three characters after the first space; "HTTP/1.1 200 OK" gives 200.
    reply.status = static_cast<unsigned>(std::stoul(status_line.substr(sp + 1, 3)));
    std::size_t pos = first_eol == std::string::npos ? head.size() : first_eol + 2;
    while (pos < head.size()) {
        auto eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Header names are lowercased, and a repeated name keeps its last value.
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            reply.headers[name] = value;
        }
        pos = eol + 2;
    }
    if (reply.headers["transfer-encoding"] == "chunked") {
        std::size_t p = 0;
        while (p < rest.size()) {
            auto eol = rest.find("\r\n", p);
            if (eol == std::string::npos) break;
            // Each chunk is a hex size line, its data, then CRLF. For example, "1a" gives 26
            // bytes. Size 0 ends the body, and anything after it is not read.
            std::size_t len = std::stoul(rest.substr(p, eol - p), nullptr, 16);
            if (len == 0) break;
            reply.body += rest.substr(eol + 2, len);
            p = eol + 2 + len + 2;
        }
    } else {
        reply.body = rest;
    }
    return reply;
}

std::string testing_dir() { return TESTING_DIR; }

// The port the script prints on its stdout is where every later request to this peer goes.
BackendStandIn::BackendStandIn() : process_({"node", testing_dir() + "/backend/server.js", "--stdin-lifeline"}) {
    port_ = process_.wait_for_port();
}

// requests and logins return the peer's JSON record of what it has seen.
nlohmann::json BackendStandIn::requests() const { return http(port_, "GET", "/__control/requests").json(); }

nlohmann::json BackendStandIn::logins() const { return http(port_, "GET", "/__control/logins").json(); }

void BackendStandIn::add_fault(const nlohmann::json& fault) const {
    auto r = http(port_, "POST", "/__control/faults", fault.dump());
    // Any status other than 200 throws, with the peer's body in the message.
    if (r.status != 200) throw std::runtime_error("stand-in refused the fault: " + r.body);
}

// The reply is ignored.
void BackendStandIn::reset() const { http(port_, "POST", "/__control/reset", "{}"); }

bool run_shell(const std::string& command) {
    int rc = std::system(command.c_str());
    // True only when the shell ran and the command exited normally with status 0; death by a
    // signal counts as failure.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

EvmNode::EvmNode(std::uint64_t chain_id)
    : process_({"node", testing_dir() + "/evm/node.js", nlohmann::json{{"chain", {{"chainId", chain_id}}}}.dump()}) {
    // The chain id goes to the script as a JSON argument, and startup is allowed sixty seconds
    // rather than the default.
    port_ = process_.wait_for_port(std::chrono::seconds(60));
}

nlohmann::json EvmNode::call(const std::string& method, const nlohmann::json& params) const {
    // A JSON-RPC 2.0 request with the fixed id 1. A non-200 status or an "error" member throws;
    // otherwise the "result" member is returned.
    nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto r = http(port_, "POST", "/", req.dump());
    if (r.status != 200) throw std::runtime_error("EVM node call " + method + " failed: " + r.body);
    auto body = r.json();
    if (body.contains("error")) throw std::runtime_error("EVM node call " + method + ": " + body["error"].dump());
    return body["result"];
}

void EvmNode::place_token(const std::string& address, unsigned decimals) const {
    std::string cmd =
        "node '" + testing_dir() + "/erc20/token.js' place " + url() + " " + address + " " + std::to_string(decimals);
    // A non-zero exit from the token script throws.
    if (!run_shell(cmd)) throw std::runtime_error("could not place the test token");
}

void EvmNode::mint(const std::string& token, const std::string& to, const std::string& amount) const {
    std::string cmd =
        "node '" + testing_dir() + "/erc20/token.js' mint " + url() + " " + token + " " + to + " " + amount;
    if (!run_shell(cmd)) throw std::runtime_error("could not mint the test token");
}

void EvmNode::set_balance(const std::string& address, const std::string& wei_hex) const {
    // wei_hex is passed on as given, as the balance parameter of evm_setAccountBalance.
    call("evm_setAccountBalance", {address, wei_hex});
}

}  // namespace test_support
