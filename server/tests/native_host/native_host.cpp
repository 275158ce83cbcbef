#include "native_host/native_host.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace test_support {

namespace {

// The port of a "ready" announce file, or 0 while there is none yet.
unsigned ready_port(const std::string& path) {
    std::ifstream in(path);
    if (!in) return 0;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object() || doc.value("status", "") != "ready") return 0;
    return doc.value("port", 0u);
}

}  // namespace

NativeHost::NativeHost(const std::string& home, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env) {
    args.insert(args.begin(), NATIVE_HOST_BINARY);
    env["HOME"] = home;
    // Tests never reach the platform: a backend nobody answers unless the test names one.
    env.try_emplace("VANTELLE_BACKEND_URL", "http://127.0.0.1:9");
    env.try_emplace("VANTELLE_NATIVE_BACKEND", "http://127.0.0.1:9");
    process_ = std::make_unique<Process>(std::move(args), std::move(env));
    auto announce = home + "/.vantelle/native-server.json";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((port_ = ready_port(announce)) == 0) {
        if (!process_->running()) throw std::runtime_error("native host exited during start-up");
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("native host did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
