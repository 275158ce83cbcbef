/*
 * Tests the box agent's filesystem handlers, which take a JSON request and return an `OpReply`
 * whose `meta` is a JSON string and whose `body` carries file data or listings. Paths pass through
 * `fs_expand`, which only expands a leading "~", and through `fs_root_guard`, which refuses the
 * filesystem root and the home directory. Each test works inside a `TempHome`. The tests cover
 * expansion, the root guard, delete, the read and write size limits, single-occurrence edit, list,
 * stat, mkdir, copy and move, including a move across filesystems.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "boxes/fs_ops.hpp"
#include "test_support.hpp"

namespace ba = vantelle_server::box_agent;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::read_all;
using test_support::TempHome;
using test_support::write_all;

namespace {

// Parses a reply's meta string; it throws if the handler returned malformed JSON.
json meta_of(const ba::OpReply& r) { return json::parse(r.meta); }

// Records a test failure unless "ok" is present and false; a missing "ok" counts as success
// because of the default. Returns the error text, or "" when there is none.
std::string error_of(const ba::OpReply& r) {
    auto m = meta_of(r);
    EXPECT_EQ(m.value("ok", true), false) << r.meta;
    return m.value("error", "");
}

// Runs with the working directory set to dir and puts the old one back.
class ScopedCwd {
public:
    // The old directory is captured in the initializer before the change, so the destructor can
    // always restore it.
    explicit ScopedCwd(const std::string& dir) : old_(stdfs::current_path()) { stdfs::current_path(dir); }
    ~ScopedCwd() { stdfs::current_path(old_); }

private:
    stdfs::path old_;
};

TEST(BoxFsOps, ExpandTable) {
    test_support::ScopedEnv home("HOME", "/home/ann/");
    EXPECT_EQ(ba::fs_expand(""), "");
    // Exactly "~" returns HOME as written, trailing slash included. "~/x" joins onto it without
    // doubling the slash.
    EXPECT_EQ(ba::fs_expand("~"), "/home/ann/");  // exactly "~": HOME unchanged
    EXPECT_EQ(ba::fs_expand("~/x/y"), "/home/ann/x/y");
    EXPECT_EQ(ba::fs_expand("~/"), "/home/ann/");
    // Only a bare leading "~" or "~/" expands; "~name" and a "~" inside the path stay as they are.
    EXPECT_EQ(ba::fs_expand("~bob/x"), "~bob/x");
    EXPECT_EQ(ba::fs_expand("a/~/b"), "a/~/b");
    EXPECT_EQ(ba::fs_expand("rel/path"), "rel/path");
    home.set(std::nullopt);
    // With HOME unset, "/root" is used instead.
    EXPECT_EQ(ba::fs_expand("~/x"), "/root/x");
    EXPECT_EQ(ba::fs_expand("~"), "/root");
}

TEST(BoxFsOps, RootGuardRefusesRootAndHomeInEveryDisguise) {
    TempHome home;
    stdfs::create_directories(home.path() + "/sub/deeper");
    stdfs::create_symlink("/", home.path() + "/to-root");
    // Relative entries below resolve against home/sub, so ".." there means the home directory
    // itself.
    ScopedCwd cwd(home.path() + "/sub");
    const char* refused[] = {
        "/",         "//",  "///",     " / ",      "",     "   ",
        ".",         "..",  "./",      "../",      " .. ", "~",
        "/.",        "/..", "/tmp/..", "/tmp/../", "/./",  "../../../../../../../../../../../../..",
        "/usr/../.."};
    // Blank and whitespace-padded forms, dot paths and chains of ".." that climb past the root all
    // count as the root.
    for (const char* p : refused) {
        EXPECT_FALSE(ba::fs_root_guard(p).has_value()) << "'" << p << "'";
    }
    // The home directory itself, however it is written, and a link's parent step.
    for (std::string p : {home.path(), home.path() + "/", home.path() + "/sub/..", std::string(".."),
                          home.path() + "/to-root/.", ba::fs_expand("~")})
        EXPECT_FALSE(ba::fs_root_guard(p).has_value()) << p;
    // Anything naming something below the root passes, a link itself included.
    for (std::string p : {std::string("/tmp"), std::string("/tmp/x/.."), home.path() + "/sub", std::string("deeper"),
                          std::string("..."), home.path() + "/to-root"})
        EXPECT_TRUE(ba::fs_root_guard(p).has_value()) << p;
    EXPECT_EQ(ba::fs_root_guard("/tmp/..").error(), "refusing to operate on the filesystem root");
}

TEST(BoxFsOps, DeleteRefusesHomeAndRemovesTreesAndLinks) {
    TempHome home;
    write_all(home.path() + "/keep.txt", "x");
    // Both "~" and "~/." resolve to the home directory and are refused, leaving its contents in
    // place.
    auto r = ba::fs_delete_handler({{"path", "~"}});
    EXPECT_FALSE(error_of(r).empty());
    r = ba::fs_delete_handler({{"path", "~/."}});
    EXPECT_FALSE(error_of(r).empty());
    EXPECT_TRUE(stdfs::exists(home.path() + "/keep.txt"));

    write_all(home.path() + "/t/a/b.txt", "b");
    stdfs::create_symlink(home.path() + "/keep.txt", home.path() + "/link");
    EXPECT_EQ(ba::fs_delete_handler({{"path", "~/t"}}).meta, R"({"ok":true})");
    // Deleting the link removes only the link; its target keep.txt stays.
    EXPECT_EQ(ba::fs_delete_handler({{"path", "~/link"}}).meta, R"({"ok":true})");
    EXPECT_FALSE(stdfs::exists(home.path() + "/t"));
    EXPECT_TRUE(stdfs::exists(home.path() + "/keep.txt"));
    // A second delete of the removed tree fails at the stat step and names the expanded path.
    EXPECT_TRUE(error_of(ba::fs_delete_handler({{"path", "~/t"}})).starts_with("stat " + home.path() + "/t: "));
    EXPECT_EQ(error_of(ba::fs_delete_handler(json::object())), "missing 'path'");
}

TEST(BoxFsOps, ReadAndWriteLimits) {
    TempHome home;
    std::string exact(ba::fs_write_limit, 'w');
    auto w = ba::fs_write_handler({{"path", "~/new/dir/f.bin"}}, exact);
    // A write of exactly `fs_write_limit` bytes is accepted; the parent directories new/dir are
    // created.
    EXPECT_EQ(meta_of(w), json({{"ok", true}, {"size", ba::fs_write_limit}}));
    EXPECT_EQ(stdfs::file_size(home.path() + "/new/dir/f.bin"), ba::fs_write_limit);
    exact.push_back('w');
    // One byte over fails with 16777217 in the message, so the limit is 16777216 bytes, and no
    // file is created.
    EXPECT_EQ(error_of(ba::fs_write_handler({{"path", "~/big"}}, exact)), "write too large (16777217 bytes)");
    EXPECT_FALSE(stdfs::exists(home.path() + "/big"));

    auto big = home.path() + "/r.bin";
    { std::ofstream(big).close(); }
    // `resize_file` extends the empty file to exactly the read limit without writing data.
    stdfs::resize_file(big, ba::fs_read_limit);
    auto r = ba::fs_read_handler({{"path", "~/r.bin"}});
    EXPECT_EQ(meta_of(r)["size"], ba::fs_read_limit);
    EXPECT_EQ(r.body.size(), ba::fs_read_limit);
    stdfs::resize_file(big, ba::fs_read_limit + 1);
    // 125829121 is one past the limit, so the read limit is 125829120 bytes.
    EXPECT_EQ(error_of(ba::fs_read_handler({{"path", big}})), "file too large (125829121 bytes)");
    EXPECT_EQ(error_of(ba::fs_read_handler({{"path", "~"}})), "not a file: " + home.path());
    EXPECT_TRUE(error_of(ba::fs_read_handler({{"path", "~/none"}})).starts_with("stat " + home.path() + "/none: "));
}

TEST(BoxFsOps, EditReplacesExactlyOneOccurrence) {
    TempHome home;
    auto f = home.path() + "/e.txt";
    write_all(f, "alpha beta beta gamma");
    // The file is left untouched when old_string matches more than once.
    EXPECT_EQ(error_of(ba::fs_edit_handler({{"path", f}, {"old_string", "beta"}, {"new_string", "x"}})),
              "old_string appears 2 times; include more context to make it unique");
    EXPECT_EQ(read_all(f), "alpha beta beta gamma");
    write_all(f, "abab");
    EXPECT_EQ(error_of(ba::fs_edit_handler({{"path", f}, {"old_string", "ab"}})),
              "old_string appears 2 times; include more context to make it unique");
    // Occurrences are counted without overlap: in "aaa" the search resumes after the first "aa",
    // so there is one match.
    write_all(f, "aaa");  // non-overlapping: "aa" occurs once
    EXPECT_EQ(ba::fs_edit_handler({{"path", f}, {"old_string", "aa"}, {"new_string", "b"}}).meta,
              R"({"ok":true,"replacements":1})");
    EXPECT_EQ(read_all(f), "ba");
    EXPECT_EQ(ba::fs_edit_handler({{"path", f}, {"old_string", "b"}}).meta, R"({"ok":true,"replacements":1})");
    // A missing new_string replaces the match with nothing.
    EXPECT_EQ(read_all(f), "a");  // no new_string: deleted
    EXPECT_EQ(error_of(ba::fs_edit_handler({{"path", f}, {"old_string", "zz"}})),
              "old_string was not found in the file");
    EXPECT_EQ(error_of(ba::fs_edit_handler({{"path", f}, {"old_string", ""}})), "old_string must not be empty");
    // A file that is not valid UTF-8 cannot be edited; the read step fails and names the path.
    write_all(f, "bad \xff byte");
    EXPECT_TRUE(error_of(ba::fs_edit_handler({{"path", f}, {"old_string", "bad"}})).starts_with("read " + f + ": "));
}

TEST(BoxFsOps, ListStatMkdir) {
    TempHome home;
    write_all(home.path() + "/d/file.txt", "12345");
    write_all(home.path() + "/d/.hidden", "");
    stdfs::create_directories(home.path() + "/d/sub");
    stdfs::create_symlink(home.path() + "/d/sub", home.path() + "/d/link");
    auto r = ba::fs_list_handler({{"path", "~/d"}});
    // Hidden entries are listed too: file.txt, .hidden, sub and link make 4.
    EXPECT_EQ(meta_of(r), json({{"ok", true}, {"count", 4}}));
    auto entries = json::parse(r.body);
    std::map<std::string, json> by_name;
    for (auto& e : entries) by_name[e["name"].get<std::string>()] = e;
    EXPECT_EQ(by_name["file.txt"], json({{"name", "file.txt"}, {"is_dir", false}, {"size", 5}}));
    EXPECT_EQ(by_name["sub"]["is_dir"], true);
    // Directories report size 0.
    EXPECT_EQ(by_name["sub"]["size"], 0);
    EXPECT_EQ(by_name["link"]["is_dir"], false);  // links are not followed
    EXPECT_TRUE(by_name.contains(".hidden"));
    {
        ScopedCwd cwd(home.path() + "/d/sub");
        // A blank path lists the working directory, here the empty sub directory.
        EXPECT_EQ(meta_of(ba::fs_list_handler({{"path", "  "}}))["count"], 0);  // blank: the working directory
    }
    EXPECT_TRUE(error_of(ba::fs_list_handler({{"path", "~/d/file.txt"}})).starts_with("list "));

    // Unlike listing, stat follows the link, so it reports the target directory and its canonical
    // path.
    auto s = meta_of(ba::fs_stat_handler({{"path", "~/d/link"}}));
    EXPECT_EQ(s["exists"], true);
    EXPECT_EQ(s["is_dir"], true);
    EXPECT_EQ(s["abs_path"], stdfs::canonical(home.path() + "/d/sub").string());
    stdfs::create_symlink(home.path() + "/nowhere", home.path() + "/broken");
    // A dangling link is reported as not existing rather than as an error.
    EXPECT_EQ(ba::fs_stat_handler({{"path", "~/broken"}}).meta, R"({"exists":false,"ok":true})");
    // Sets both access and modification times to one day before the epoch.
    timespec old_times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home.path() + "/d/file.txt").c_str(), old_times, 0), 0);
    // A modification time before the epoch is reported as 0.
    EXPECT_EQ(meta_of(ba::fs_stat_handler({{"path", "~/d/file.txt"}}))["mtime"], 0);

    EXPECT_EQ(meta_of(ba::fs_mkdir_handler({{"path", "~/m/n"}}))["created"], true);
    // Creating a directory that already exists succeeds with "created" false.
    EXPECT_EQ(meta_of(ba::fs_mkdir_handler({{"path", "~/m/n"}}))["created"], false);
    EXPECT_TRUE(error_of(ba::fs_mkdir_handler({{"path", "~/d/file.txt"}})).starts_with("mkdir "));
}

TEST(BoxFsOps, CopyAndMove) {
    TempHome home;
    auto h = home.path();
    write_all(h + "/src/a.txt", "A");
    write_all(h + "/src/x/b.txt", "B");
    write_all(h + "/src/x/y/c.txt", "C");
    ::chmod((h + "/src/a.txt").c_str(), 0640);
    EXPECT_EQ(ba::fs_copy_handler({{"from", "~/src/a.txt"}, {"to", "~/one/a.txt"}}).meta, R"({"files":1,"ok":true})");
    // A single-file copy keeps the source's permission bits, here 0640.
    EXPECT_EQ(stdfs::status(h + "/one/a.txt").permissions() & stdfs::perms::all, static_cast<stdfs::perms>(0640));
    write_all(h + "/dst/a.txt", "old");
    write_all(h + "/dst/keep.txt", "K");
    // Copying a directory onto an existing one merges them: matching files are overwritten, other
    // files stay, and "files" counts the 3 files copied.
    EXPECT_EQ(ba::fs_copy_handler({{"from", "~/src"}, {"to", "~/dst"}}).meta, R"({"files":3,"ok":true})");
    EXPECT_EQ(read_all(h + "/dst/a.txt"), "A");  // merged, overwritten
    EXPECT_EQ(read_all(h + "/dst/keep.txt"), "K");
    EXPECT_EQ(read_all(h + "/dst/x/y/c.txt"), "C");

    // A tree copied into itself is refused instead of growing for ever.
    EXPECT_FALSE(error_of(ba::fs_copy_handler({{"from", "~/src"}, {"to", "~/src/inner"}})).empty());
    // A move into a subdirectory of its own source is refused as well, and nothing is created or
    // moved.
    EXPECT_FALSE(error_of(ba::fs_move_handler({{"from", "~/src"}, {"to", "~/src/x/inner"}})).empty());
    EXPECT_FALSE(stdfs::exists(h + "/src/inner"));
    EXPECT_TRUE(stdfs::exists(h + "/src/a.txt"));

    // The destination goes through the home check as well as the source.
    EXPECT_EQ(error_of(ba::fs_copy_handler({{"from", "~/src"}, {"to", "~"}})),
              "refusing to operate on the home directory");
    EXPECT_EQ(error_of(ba::fs_move_handler({{"from", "/"}, {"to", "~/r"}})),
              "refusing to operate on the filesystem root");
    EXPECT_EQ(error_of(ba::fs_copy_handler({{"to", "~/r"}})), "missing 'from'");

    EXPECT_EQ(ba::fs_move_handler({{"from", "~/src"}, {"to", "~/moved/here"}}).meta, R"({"ok":true})");
    EXPECT_EQ(read_all(h + "/moved/here/x/b.txt"), "B");
    EXPECT_FALSE(stdfs::exists(h + "/src"));
    // Moving a source that no longer exists fails with an error that starts with "copy ".
    EXPECT_TRUE(error_of(ba::fs_move_handler({{"from", "~/src"}, {"to", "~/again"}})).starts_with("copy "));
}

TEST(BoxFsOps, MoveAcrossFilesystemsCopiesThenDeletes) {
    // /dev/shm is a tmpfs on Linux; skip where it is the same filesystem or absent.
    TempHome home;
    struct stat a {
    }, b{};
    // Skips when /dev/shm cannot be stat'ed or written to.
    if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP();
    ::stat(home.path().c_str(), &a);
    // Equal device numbers mean both paths are on one filesystem, so there is no cross-filesystem
    // case to test.
    if (a.st_dev == b.st_dev) GTEST_SKIP();
    write_all(home.path() + "/tree/f.txt", "F");
    // The process id keeps the target name distinct between concurrent test runs.
    auto target = "/dev/shm/vantelle-move-" + std::to_string(::getpid());
    EXPECT_EQ(ba::fs_move_handler({{"from", "~/tree"}, {"to", target}}).meta, R"({"ok":true})");
    EXPECT_EQ(read_all(target + "/f.txt"), "F");
    // The source tree is gone after the move, so it was removed once the copy had been written.
    EXPECT_FALSE(stdfs::exists(home.path() + "/tree"));
    stdfs::remove_all(target);
}

}  // namespace
