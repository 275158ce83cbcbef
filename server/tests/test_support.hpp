// Shared helpers of the server tests: a private HOME and a look at the log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "quorral_utils/core/log.hpp"
#include "support/scoped_env.hpp"

namespace test_support {

// Points HOME at a fresh directory for the lifetime of the object.
class TempHome {
public:
    // `path_` is declared before `home_`, so the directory exists before it is handed to
    // ScopedEnv.
    TempHome() : path_(make_dir()), home_("HOME", path_) {}
    ~TempHome() {
        std::error_code ec;
        // Owner permissions are restored first so that remove_all can delete directories a test
        // made unreadable. Errors go to `ec` and are ignored.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string runtime() const { return path_ + "/.vantelle"; }

private:
    static std::string make_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantelle-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in `tmpl` in place and creates the directory.
        return ::mkdtemp(tmpl.data());
    }
    std::string path_;
    ScopedEnv home_;
};

inline std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_all(const std::string& path, const std::string& text) {
    // Parent directories are created first; write failures are not reported.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The log lines written between construction and `text()`.
class LogCapture {
public:
    LogCapture() {
        // Static: only the first LogCapture in a process initialises logging to this per-process
        // file. Later captures share the file and remember its current size as their start.
        static const std::string file = [] {
            auto p =
                std::filesystem::temp_directory_path() / ("vantelle-test-log-" + std::to_string(::getpid()) + ".log");
            (void)quorral_utils::log::init_to_file(p.string());
            return p.string();
        }();
        file_ = file;
        start_ = read_all(file_).size();
    }
    std::string text() const {
        // Loggers are flushed so that buffered lines reach the file before it is read. Only the
        // bytes past `start_` are returned, or nothing if the file shrank.
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        auto all = read_all(file_);
        return all.size() > start_ ? all.substr(start_) : std::string();
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
    std::string file_;
    std::size_t start_ = 0;
};

}  // namespace test_support
