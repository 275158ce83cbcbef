/*
 * Tests the box file-search functions fs_walk_files, the glob handler and the grep handler against
 * a small tree built in a temporary home. Before each test the BoxSearch fixture writes the files,
 * a symlink to a file, a directory with a file-like name and a symlink to the whole tree. Each
 * handler takes a JSON object with "pattern" and an optional "root", and returns a reply whose
 * meta and body are JSON text that the tests parse. Results are compared as sets wherever a test
 * does not fix their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "boxes/fs_search.hpp"
#include "test_support.hpp"

namespace ba = vantelle_server::box_agent;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::TempHome;
using test_support::write_all;

namespace {

// Collects a JSON array of strings into a set, so comparisons do not depend on the order the
// handlers list results in; a non-string element makes get throw.
std::set<std::string> as_set(const json& arr) {
    std::set<std::string> out;
    for (auto& v : arr) out.insert(v.get<std::string>());
    return out;
}

class BoxSearch : public ::testing::Test {
protected:
    // lib.rs has CRLF endings and no final newline, notes.txt has an empty third line, bad.txt
    // holds a byte that is not valid UTF-8, link.rs points at a file, dir.rs is a directory whose
    // name matches *.rs, and tree-link sits beside the tree and points at it.
    void SetUp() override {
        auto t = home_.path() + "/tree";
        write_all(t + "/main.rs", "fn main() {}\n");
        write_all(t + "/.hidden.rs", "x\n");
        write_all(t + "/src/lib.rs", "pub fn lib() {}\r\nlet x = 1;\r\nfn tail()");
        write_all(t + "/src/deep/mod.rs", "// nothing\n");
        write_all(t + "/notes.txt", "first\nsecond fn\n\nfourth fn\n");
        write_all(t + "/bad.txt", "fn \xff\n");
        stdfs::create_symlink(t + "/main.rs", t + "/link.rs");
        stdfs::create_directories(t + "/dir.rs");
        stdfs::create_symlink(t, home_.path() + "/tree-link");
    }
    // The tests write roots as "~/tree" and expect results from the tree under this home's path.
    TempHome home_;
};

// The expected set leaves out link.rs and dir.rs, so the walk returns neither symlinks to files
// nor directories, but it keeps hidden files such as .hidden.rs; a missing root gives an empty
// list rather than an error.
TEST_F(BoxSearch, WalkListsRegularFilesOnly) {
    auto files = ba::fs_walk_files(home_.path() + "/tree");
    std::set<std::string> got(files.begin(), files.end());
    auto t = home_.path() + "/tree/";
    EXPECT_EQ(got, (std::set<std::string>{t + "main.rs", t + ".hidden.rs", t + "src/lib.rs", t + "src/deep/mod.rs",
                                          t + "notes.txt", t + "bad.txt"}));
    // Files of a directory come before those of its subdirectories.
    auto pos = [&](const std::string& f) { return std::find(files.begin(), files.end(), t + f) - files.begin(); };
    // Only depth order is checked; the order among siblings in one directory is left free.
    EXPECT_LT(pos("main.rs"), pos("src/lib.rs"));
    EXPECT_LT(pos("src/lib.rs"), pos("src/deep/mod.rs"));
    EXPECT_TRUE(ba::fs_walk_files(home_.path() + "/absent").empty());
}

TEST_F(BoxSearch, GlobRelativeAbsoluteAndThroughLinks) {
    auto r = ba::fs_glob_handler({{"pattern", "*.rs"}, {"root", "~/tree"}});
    // Meta holds exactly these two keys; the count of 4 leaves out link.rs and dir.rs, as the walk
    // does.
    EXPECT_EQ(json::parse(r.meta), json({{"ok", true}, {"count", 4}}));
    EXPECT_EQ(as_set(json::parse(r.body)),
              (std::set<std::string>{"main.rs", ".hidden.rs", "src/lib.rs", "src/deep/mod.rs"}));
    // Results come back under the canonical tree path even though the root is the link, so the
    // pattern and the expected paths are both built from the canonical path.
    auto canon = stdfs::canonical(home_.path() + "/tree").string();
    r = ba::fs_glob_handler({{"pattern", canon + "/src/**/*.rs"}, {"root", "~/tree-link"}});
    EXPECT_EQ(as_set(json::parse(r.body)), (std::set<std::string>{canon + "/src/lib.rs", canon + "/src/deep/mod.rs"}));
    r = ba::fs_glob_handler({{"pattern", "src/*"}, {"root", "~/tree-link"}});  // relative to the link's target
    EXPECT_EQ(as_set(json::parse(r.body)), (std::set<std::string>{"src/lib.rs", "src/deep/mod.rs"}));
    // A missing root is not an error: the body is an empty JSON array.
    EXPECT_EQ(ba::fs_glob_handler({{"pattern", "*"}, {"root", "~/absent"}}).body, "[]");
    // A missing pattern gives exact error text; for a reversed bracket range only the prefix is
    // fixed, and the rest comes from the glob compiler.
    EXPECT_EQ(json::parse(ba::fs_glob_handler({{"root", "~"}}).meta)["error"], "missing 'pattern'");
    EXPECT_TRUE(json::parse(ba::fs_glob_handler({{"pattern", "[z-a]"}}).meta)["error"].get<std::string>().starts_with(
        "invalid glob pattern: "));
}

// Each match is rendered as path:line_number:line; line numbers start at 1, and the last line of
// the CRLF file matches even without a final newline.
TEST_F(BoxSearch, GrepLinesNumbersAndSkips) {
    auto r = ba::fs_grep_handler({{"pattern", "fn \\w+"}, {"root", "~/tree"}});
    auto got = json::parse(r.body);
    std::set<std::string> rendered;
    for (auto& m : got)
        rendered.insert(m["path"].get<std::string>() + ":" + std::to_string(m["line_number"].get<int>()) + ":" +
                        m["line"].get<std::string>());
    EXPECT_EQ(rendered, (std::set<std::string>{"main.rs:1:fn main() {}", "src/lib.rs:1:pub fn lib() {}",
                                               "src/lib.rs:3:fn tail()"}));
    // ^ and $ anchor at every line, so the empty third line matches ^$; the body must list matches
    // in line order with exactly these three keys.
    r = ba::fs_grep_handler({{"pattern", "^fourth|^$"}, {"root", "~/tree"}});
    EXPECT_EQ(json::parse(r.body), json::parse(R"([{"line":"","line_number":3,"path":"notes.txt"},
                                                   {"line":"fourth fn","line_number":4,"path":"notes.txt"}])"));
    r = ba::fs_grep_handler({{"pattern", "1;$"}, {"root", "~/tree/src"}});  // "\r" is gone before matching
    EXPECT_EQ(json::parse(r.meta)["count"], 1);
    // The inline (?i) flag is accepted; the count of 1 means link.rs, which has the same text as
    // main.rs, is not searched a second time.
    r = ba::fs_grep_handler({{"pattern", "(?i)MAIN"}, {"root", "~/tree"}});
    EXPECT_EQ(json::parse(r.meta)["count"], 1);
    // Lookahead is rejected too, but only the presence of an error string is checked, not its
    // wording.
    EXPECT_TRUE(json::parse(ba::fs_grep_handler({{"pattern", "(a"}}).meta)["error"].get<std::string>().starts_with(
        "invalid regex pattern: "));
    EXPECT_TRUE(json::parse(ba::fs_grep_handler({{"pattern", "(?=a)"}}).meta)["error"].is_string());
}

TEST_F(BoxSearch, GrepWholeTextSearchKeepsLineSemantics) {
    // Matches that span lines, empty lines and "\r\n" endings: the result is that of testing each line.
    auto d = home_.path() + "/lines";
    // Six lines: LF and CRLF endings mixed, an empty third line, and no newline after the last.
    write_all(d + "/f.txt", "a\nb\n\nx a  b\r\nab\r\na b");
    auto run = [&](const char* pattern) {
        std::vector<std::string> got;
        for (auto& m : json::parse(ba::fs_grep_handler({{"pattern", pattern}, {"root", d}}).body))
            got.push_back(std::to_string(m["line_number"].get<int>()) + ":" + m["line"].get<std::string>());
        return got;
    };
    EXPECT_EQ(run("a\\s+b"), (std::vector<std::string>{"4:x a  b", "6:a b"}));
    EXPECT_TRUE(run("b\\s").empty());  // no "\r" left at the line ends
    EXPECT_EQ(run("\\bb"), (std::vector<std::string>{"2:b", "4:x a  b", "6:a b"}));
    // x* matches the empty string, so every line, the empty one included, is reported exactly
    // once.
    EXPECT_EQ(run("x*"), (std::vector<std::string>{"1:a", "2:b", "3:", "4:x a  b", "5:ab", "6:a b"}));
    EXPECT_EQ(run("b$"), (std::vector<std::string>{"2:b", "4:x a  b", "5:ab", "6:a b"}));
}

// exact.txt is exactly fs_grep_max_file bytes and is searched; over.txt is one byte longer and is
// left out.
TEST_F(BoxSearch, GrepSkipsLargeFilesAndCapsResults) {
    auto big = home_.path() + "/big";
    write_all(big + "/exact.txt", std::string(ba::fs_grep_max_file - 1, 'a') + "Z");
    write_all(big + "/over.txt", std::string(ba::fs_grep_max_file, 'a') + "Z");
    auto r = ba::fs_grep_handler({{"pattern", "Z"}, {"root", big}});
    EXPECT_EQ(json::parse(r.body)[0]["path"], "exact.txt");
    EXPECT_EQ(json::parse(r.meta)["count"], 1);

    auto many = home_.path() + "/many";
    std::string lines;
    // Two files of 1500 matching lines give 3000 grep hits, and 2100 files give as many glob hits,
    // so each result list must be cut.
    for (int i = 0; i < 1500; ++i) lines += "hit\n";
    write_all(many + "/a.txt", lines);
    write_all(many + "/b.txt", lines);
    for (int i = 0; i < 2100; ++i) write_all(many + "/f/" + std::to_string(i) + ".x", "");
    r = ba::fs_grep_handler({{"pattern", "hit"}, {"root", many}});
    // Grep and glob stop at the same cap of 2000 results.
    EXPECT_EQ(json::parse(r.meta)["count"], 2000);
    r = ba::fs_glob_handler({{"pattern", "**/*.x"}, {"root", many}});
    EXPECT_EQ(json::parse(r.meta)["count"], 2000);
}

}  // namespace
