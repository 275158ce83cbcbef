/*
 * Tests the QR encoder, its half-block rendering and the browser opener. One test draws the
 * rendered lines back into an image and asks an external decoder for the text. Another checks
 * module counts, line geometry, the light quiet zone and the size limit. The last checks that only
 * web links are accepted and that a URL reaches the opener as a single argument, using a recording
 * script placed first on PATH.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quorral_utils/tui/browser.hpp"
#include "quorral_utils/tui/qr.hpp"
#include "quorral_utils/tui/unicode.hpp"

using namespace quorral_utils::tui;
namespace fs = std::filesystem;

namespace {

// The directory name includes the process id so concurrent runs don't collide. It is emptied
// before use so files left by an earlier run cannot satisfy a check.
fs::path temp_dir(const char* tag) {
    fs::path p = fs::temp_directory_path() / (std::string("qu_tui_") + tag + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Returns the command's standard output, or empty if the pipe cannot be opened. It serves both to
// test whether a tool exists and to capture the decoder's result.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
    return out;
}

// Turns the half-block lines back into modules (upper half the foreground, lower half the
// background) and writes them as a grey-scale image, 4 pixels per module.
void write_pgm(const std::vector<Line>& lines, const fs::path& file) {
    // Each line holds two module rows, and the first line's width sets the column count.
    const std::size_t cols = lines.at(0).width();
    const std::size_t rows = lines.size() * 2;
    std::vector<unsigned char> modules(cols * rows, 255);
    for (std::size_t y = 0; y < lines.size(); ++y) {
        std::size_t x = 0;
        for (const Span& s : lines[y].spans) {
            for (std::size_t k = 0; k < unicode::char_count(s.content); ++k, ++x) {
                // The red channel is taken as the grey level of each module, which fits the white
                // and black RGB colours the rendering uses.
                modules[(2 * y) * cols + x] = s.style.fg->r;
                modules[(2 * y + 1) * cols + x] = s.style.bg->r;
            }
        }
    }
    constexpr std::size_t kScale = 4;
    std::ofstream out(file, std::ios::binary);
    // Binary PGM header: width, height and maximum value 255, followed by one byte per pixel.
    out << "P5\n" << cols * kScale << " " << rows * kScale << "\n255\n";
    for (std::size_t y = 0; y < rows * kScale; ++y)
        for (std::size_t x = 0; x < cols * kScale; ++x)
            out.put(static_cast<char>(modules[(y / kScale) * cols + x / kScale]));
}

}  // namespace

TEST(TuiQr, HalfBlocksDecodeBackToTheLink) {
    // The test is skipped when the decoder isn't on PATH.
    if (run("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg not installed (scripts/install-deps)";
    const fs::path dir = temp_dir("qr");
    for (std::string url : {std::string("https://example.test/login?nonce=42&sig=AbC"),
                            std::string("http://127.0.0.1:9300/api/native/webauth/") + std::string(120, 'x')}) {
        const auto lines = qr::half_block_lines(url);
        ASSERT_FALSE(lines.empty());
        write_pgm(lines, dir / "code.pgm");
        // With --raw the decoder prints only the decoded text plus a newline.
        EXPECT_EQ(run("zbarimg --raw -q " + (dir / "code.pgm").string()), url + "\n");
    }
    fs::remove_all(dir);
}

TEST(TuiQr, GeometryLevelAndQuietZone) {
    // A short text fits version 1 (21 modules): 15 lines of 29 cells.
    const auto m = qr::encode("https://x.te");  // 12 bytes: version 1 holds 14 at level M
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, 21);
    const auto lines = qr::half_block_lines("https://x.te");
    // 17 bytes exceed version 1 at level M, so the side grows by 4 modules to 25.
    EXPECT_EQ(qr::encode("https://x.test/ab")->width, 25);  // 17 bytes need version 2
    // 21 modules plus a quiet zone of 4 on each side gives 29 columns. The 29 module rows at two
    // per line round up to 15 lines.
    ASSERT_EQ(lines.size(), 15u);
    for (const Line& l : lines) {
        EXPECT_EQ(l.width(), 29u);
        for (const Span& s : l.spans) {
            EXPECT_EQ(s.content.find_first_not_of("▀"), std::string::npos);
            // sub_modifier holds every modifier bit, so styling inherited from the surroundings
            // cannot alter the blocks.
            EXPECT_EQ(s.style.sub_modifier, ~Modifier::None);
        }
    }
    // The quiet zone and the half row under the last grid row are light.
    for (const Line* l : {&lines.front(), &lines.back()}) {
        const Span& first = l->spans.front();
        EXPECT_EQ(*first.style.fg, Color::rgb(255, 255, 255));
        EXPECT_EQ(*first.style.bg, Color::rgb(255, 255, 255));
    }
    EXPECT_EQ(*lines.back().spans.back().style.bg, Color::rgb(255, 255, 255));
    // Level M holds at most 2331 bytes in version 40; more cannot be encoded.
    EXPECT_FALSE(qr::encode(std::string(3000, 'a') + "\xC3\xA9"));
    EXPECT_TRUE(qr::half_block_lines(std::string(3000, 'a') + "\xC3\xA9").empty());
    // Text containing a NUL byte is refused.
    EXPECT_FALSE(qr::encode(std::string("a\0b", 3)));
}

TEST(TuiBrowser, OnlyWebLinksAndOneArgumentWithoutAShell) {
    for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.test/", "http://", "https:///x",
                                 "http://x.test/a b", "http://x.test/\n", "-https://x.test", "", "xdg-open"}) {
        // Each rejected string fails both the check and the open.
        EXPECT_FALSE(browser::is_web_url(bad)) << bad;
        EXPECT_FALSE(browser::open_url(bad)) << bad;
    }
    // Scheme and host letter case don't matter.
    EXPECT_TRUE(browser::is_web_url("HTTPS://Example.test/path?q=1"));

    // A stand-in xdg-open records its arguments.
    const fs::path dir = temp_dir("browser");
    const fs::path log = dir / "args";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << (dir / "args.tmp").string() << "\nmv "
               << (dir / "args.tmp").string() << " " << log.string() << "\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    // Prepending the directory makes open_url find the recording script first. PATH is restored
    // right after the one call.
    setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
    // Shell metacharacters stay inside the one argument.
    const std::string url = "https://x.test/a?b=$(touch${IFS}" + (dir / "pwned").string() + ")&c=;id|`id`";
    const auto r = browser::open_url(url);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(r);
    // The opener may run after open_url returns, so the log is polled for about two seconds. The
    // script writes to a temporary file and renames it, so a partial log is never read.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    // The script receives exactly one argument, the URL unchanged.
    EXPECT_EQ(got.str(), "1\n" + url + "\n");
    // If a shell had expanded the URL, the command substitution would have created this file.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    fs::remove_all(dir);
}
