// Helpers shared by the crypto, EVM and Solana tests: hex, fixtures, Node checkers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qu_test {

// Does no validation and drops an odd trailing character. A pair starting with a non-hex character
// makes stoul throw, while "1z" reads as 1.
inline std::vector<std::uint8_t> unhex(std::string_view h) {
    if (h.starts_with("0x")) h.remove_prefix(2);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Accepts any iterable of byte-like values; casting each to uint8_t makes signed chars encode like
// unsigned ones, and no "0x" prefix is added.
template <class B>
std::string hex(const B& bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(d[static_cast<std::uint8_t>(b) >> 4]);
        s.push_back(d[static_cast<std::uint8_t>(b) & 15]);
    }
    return s;
}

inline std::string vectors_dir() { return std::string(TESTING_DIR) + "/vectors"; }

inline nlohmann::json fixture(const std::string& name) {
    std::ifstream f(vectors_dir() + "/fixtures/" + name);
    // A missing file records a test failure but does not stop the function, which goes on to the
    // parse.
    EXPECT_TRUE(f.good()) << "missing fixture " << name;
    return nlohmann::json::parse(f);
}

// True when the reference libraries of testing/vectors are installed.
inline bool node_checker_available() {
    std::ifstream f(vectors_dir() + "/node_modules/ethers/package.json");
    // Requires both the installed package and a node executable that runs.
    return f.good() && std::system("node --version >/dev/null 2>&1") == 0;
}

// Runs `node <script>` from testing/vectors with `input` as a temporary JSON
// file and returns the JSON it prints.
inline nlohmann::json run_node_checker(const std::string& script, const nlohmann::json& input) {
    char path[] = "/tmp/qu-vectors-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::string text = input.dump();
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Runs from vectors_dir with the script and temporary path on the command line, and merges
    // stderr into stdout so error text reaches the failure message below.
    std::string cmd = "cd '" + vectors_dir() + "' && node " + script + " '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(path);
    // Parsing without exceptions returns a discarded value for bad output, so the caller gets it
    // back and the expectation shows the raw text.
    auto v = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << "checker output: " << out;
    return v;
}

}  // namespace qu_test
