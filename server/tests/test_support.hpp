// Shared helpers of the server tests: a private HOME and a look at the log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quorral_utils/core/log.hpp"

namespace test_support {

// Points HOME at a fresh directory for the lifetime of the object.
class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantelle-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
        if (old_.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", old_.c_str(), 1);
    }
    const std::string& path() const { return path_; }
    std::string runtime() const { return path_ + "/.vantelle"; }

private:
    std::string path_, old_;
};

inline std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_all(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The log lines written between construction and `text()`.
class LogCapture {
public:
    LogCapture() {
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
