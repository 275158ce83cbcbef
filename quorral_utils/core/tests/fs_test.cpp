/*
 * Tests the file helpers on a fresh TempDir in each test: directory creation, whole-file
 * replacement that leaves no temporary file, error texts that put outer context before the
 * operating-system reason, file modes, sorted listings and home lookup, then JSON file writing and
 * reading through a Doc record. Errors are compared by message text, so these tests pin the exact
 * wording.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/json.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace fs = quorral_utils::fs;
namespace json = quorral_utils::json;
using test_support::TempDir;

namespace {
// The message text of an error, or its placeholder when it has none.
std::string msg(const quorral_utils::error::KrelError& e) { return std::string(e.message_or_placeholder()); }

// Writes raw bytes directly, bypassing the code under test, to set up fixtures.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps only permission and special bits; file type bits are masked off so 0600 compares
    // directly.
    return st.st_mode & 07777;
}

struct Doc {
    std::string name;
    std::vector<std::uint32_t> items;
    std::vector<std::string> tags;
    std::map<std::string, std::string> meta;
    std::optional<std::string> note;
};
// Covers a string, a number list, a string list, a map and an optional, so the pretty writer and
// the reader meet each container kind.
QU_JSON_RECORD(Doc, field("name", &Doc::name), field("items", &Doc::items), field("tags", &Doc::tags),
               field("meta", &Doc::meta), field("note", &Doc::note))
}  // namespace

TEST(FsTest, EnsureDirCreatesParentsAndRefusesARegularFile) {
    TempDir d;
    const std::string nested = d.file("a/b/c");
    ASSERT_TRUE(fs::ensure_dir(nested));
    EXPECT_TRUE(fs::dir_exists(nested));
    EXPECT_TRUE(fs::ensure_dir(nested));  // again: no change, no error

    put(d.file("plain"), "x");
    auto r = fs::ensure_dir(d.file("plain"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("could not create directory `" + d.file("plain") + "` || ")) << r.error();
    // The regular file at the path is not replaced by a directory.
    EXPECT_FALSE(fs::dir_exists(d.file("plain")));
    EXPECT_TRUE(fs::file_exists(d.file("plain")));
    EXPECT_FALSE(fs::file_exists(nested));
}

TEST(FsTest, WriteCreatesTheTreeAndReplacesContentsWhole) {
    TempDir d;
    const std::string path = d.file("x/y/state.json");
    ASSERT_TRUE(fs::write_string_to_file(path, "a much longer first version"));
    // A shorter second write must not leave the tail of the first.
    ASSERT_TRUE(fs::write_string_to_file(path, "short"));
    EXPECT_EQ(*fs::read_file_to_string(path), "short");
    // No temporary file is left behind.
    EXPECT_EQ(*fs::list_dir(d.file("x/y")), std::vector<std::string>{"state.json"});
}

TEST(FsTest, WriteUnderAFileNamesTheFullPathInTheError) {
    TempDir d;
    put(d.file("blocker"), "x");
    const std::string path = d.file("blocker/sub/file.txt");
    auto r = fs::write_string_to_file(path, "data");
    ASSERT_FALSE(r);
    EXPECT_TRUE(msg(r.error()).starts_with("could not create parent directory for `" + path + "` || ")) << r.error();

    auto j = json::write_json_to_file(path, Doc{});
    ASSERT_FALSE(j);
    // JSON writing adds its own context in front of the same file-system error.
    EXPECT_TRUE(msg(j.error()).starts_with("could not write JSON to file `" + path +
                                           "` || could not create parent directory for `" + path + "` || "))
        << j.error();
}

TEST(FsTest, FailedWriteLeavesTheOldFileWhole) {
    TempDir d;
    const std::string path = d.file("seed.json");
    const std::string old = "{\"old\": true}";
    ASSERT_TRUE(fs::write_string_to_file(path, old));

    // A file-size limit makes the write stop half way, as a full disk would
    // (directory permissions do not stop root).
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; with it ignored, the
    // write fails with EFBIG (errno 27) instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The 1 MiB write passes the 4096-byte limit; the limit and handler are restored on the next
    // lines, before any ASSERT can return early.
    auto r = fs::write_string_to_file(path, std::string(1 << 20, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(msg(r.error()), "could not write file `" + path + "` || File too large (os error 27)");
    // The test expects the old contents intact and no leftover file beside it, so a partial write
    // must never reach the target.
    EXPECT_EQ(*fs::read_file_to_string(path), old);
    EXPECT_EQ(*fs::list_dir(d.path()), std::vector<std::string>{"seed.json"});
}

TEST(FsTest, FileModes) {
    TempDir d;
    ASSERT_TRUE(fs::write_string_to_file(d.file("secret"), "s", fs::FileMode::Secret));
    EXPECT_EQ(mode_of(d.file("secret")), 0600u);
    // Setting umask to 022 makes the expected 0644 independent of the runner's own umask; the old
    // mask is restored next.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(fs::write_string_to_file(d.file("normal"), "n"));
    ::umask(mask);
    EXPECT_EQ(mode_of(d.file("normal")), 0644u);
    // Replacing a secret file keeps it secret.
    ASSERT_TRUE(fs::write_string_to_file(d.file("secret"), "t", fs::FileMode::Secret));
    EXPECT_EQ(mode_of(d.file("secret")), 0600u);
}

TEST(FsTest, ListDirSortsByteWiseAndReportsAMissingDirectory) {
    TempDir d;
    for (const char* n : {"b", "a", "C"}) put(d.file(n), "");
    ASSERT_TRUE(fs::ensure_dir(d.file("Dsub")));
    put(d.file("bad\xff"), "");  // not UTF-8: skipped
    auto names = fs::list_dir(d.path());
    ASSERT_TRUE(names) << names.error();
    // Byte-wise order puts upper case first ("C" 0x43, "D" 0x44 before "a" 0x61); directories are
    // listed like files.
    EXPECT_EQ(*names, (std::vector<std::string>{"C", "Dsub", "a", "b"}));

    auto missing = fs::list_dir(d.file("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(msg(missing.error()),
              "could not read directory `" + d.file("nope") + "` || No such file or directory (os error 2)");
}

TEST(FsTest, ReadFailures) {
    TempDir d;
    auto missing = fs::read_file_to_string(d.file("none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(msg(missing.error()),
              "could not read file `" + d.file("none") + "` || No such file or directory (os error 2)");
    // A lone E9 is Latin-1 é, not valid UTF-8, so reading the file as a string fails.
    put(d.file("latin1"), "caf\xe9");
    auto bad = fs::read_file_to_string(d.file("latin1"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(msg(bad.error()).starts_with("could not read file `" + d.file("latin1") + "` || ")) << bad.error();
}

TEST(FsTest, HomePathFollowsHome) {
    test_support::ScopedEnv home("HOME", "/tmp/some home");
    EXPECT_EQ(*fs::get_home_path(), "/tmp/some home");
    // With HOME unset the lookup uses the account entry, whose value differs by machine, so only
    // non-empty is checked.
    home.set(std::nullopt);
    auto fallback = fs::get_home_path();  // the account entry
    EXPECT_TRUE(fallback && !fallback->empty());
}

TEST(JsonFileTest, PrettyWriterExactBytes) {
    TempDir d;
    Doc doc{"caf\xC3\xA9 \xE2\x9C\x93", {1, 2}, {}, {}, std::nullopt};
    ASSERT_TRUE(json::write_json_to_file(d.file("doc.json"), doc));
    // Two-space indent, one array item per line, empty containers as [] and {}, null for an absent
    // optional, and no trailing newline.
    EXPECT_EQ(*fs::read_file_to_string(d.file("doc.json")),
              "{\n"
              "  \"name\": \"caf\xC3\xA9 \xE2\x9C\x93\",\n"
              "  \"items\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"tags\": [],\n"
              "  \"meta\": {},\n"
              "  \"note\": null\n"
              "}");
    auto back = json::read_json_from_file<Doc>(d.file("doc.json"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, doc.name);
    EXPECT_EQ(back->items, doc.items);
}

TEST(JsonFileTest, ReadErrorsCarryBothContexts) {
    TempDir d;
    const std::string path = d.file("doc.json");
    put(path, R"({"name":"x","items":[],"tags":[],"meta":{},"note":null} extra)");
    auto trailing = json::read_json_from_file<Doc>(path);
    ASSERT_FALSE(trailing);
    // The object ends at column 55; after a space, the "e" of extra sits at column 57, where the
    // error points.
    EXPECT_EQ(msg(trailing.error()), "could not parse JSON from file `" + path +
                                         "` || could not parse JSON string || trailing characters at line 1 column 57");

    auto missing = json::read_json_from_file<Doc>(d.file("none.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(msg(missing.error()),
              "could not read file `" + d.file("none.json") + "` || No such file or directory (os error 2)");
}
