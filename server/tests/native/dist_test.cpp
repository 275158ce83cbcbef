// The web bundles of native mode, served from a bundle directory made here,
// with links and paths that try to leave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/dist.hpp"
#include "native_host/native_host.hpp"
#include "support/peers.hpp"

namespace {

namespace stdfs = std::filesystem;
using test_support::NativeHost;
using test_support::TempDir;

// Parent directories are created first. Binary mode and std::string lengths keep bytes like the
// PNG header's exactly.
void write(const std::string& path, const std::string& text) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Only the exact lower-case suffix at the very end counts. ".htm", ".svg", ".HTML", no extension
// and "a.json.bak" all get text/plain.
TEST(DistMimeTest, ByTheEndOfThePathCaseSensitive) {
    using vantelle_server::dist::mime_for;
    EXPECT_EQ(mime_for("/d/web/a.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_for("a.js"), "application/javascript");
    EXPECT_EQ(mime_for("a.css"), "text/css");
    EXPECT_EQ(mime_for("a.json"), "application/json");
    for (const char* other : {"a.htm", "a.svg", "a.HTML", "README", "a.json.bak"})
        EXPECT_EQ(mime_for(other), "text/plain");
}

class DistTest : public ::testing::Test {
protected:
    // Builds a bundle next to an "outside" directory of decoy files. Links lead out of the bundle
    // (a whole directory, a script and a doc page) and one link points back inside to style.css.
    // The host is then started on this bundle.
    void SetUp() override {
        dist = tmp.path() + "/dist";
        std::string outside = tmp.path() + "/outside";
        write(outside + "/secret.js", "SECRET");
        write(outside + "/index.html", "OUTSIDE");
        write(dist + "/index.html", "root index");
        write(dist + "/style.css", "body{}");
        write(dist + "/.hidden", "hidden");
        write(dist + "/web/index.html", "entry page");
        write(dist + "/web/app.js", "console.log(1)");
        write(dist + "/web/page.htm", "htm page");
        write(dist + "/web/logo.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
        write(dist + "/web/sub/data.json", "{}");
        write(dist + "/docs/index.html", "docs index");
        write(dist + "/docs/guide.html", "guide");
        write(dist + "/docs/guide.html.html", "guide twice");
        stdfs::create_directory_symlink(outside, dist + "/out");
        stdfs::create_symlink(outside + "/secret.js", dist + "/web/leak.js");
        stdfs::create_symlink(outside + "/index.html", dist + "/docs/leak.html");
        stdfs::create_symlink(dist + "/style.css", dist + "/inside.css");
        host.emplace(home.path(), std::vector<std::string>{"--dist-dir", dist});
    }

    TempDir tmp, home;
    std::string dist;
    std::optional<NativeHost> host;
};

// Under /web/, anything that isn't a readable text file inside the bundle gets the entry page: the
// binary PNG, a link leading out, and ".." paths, encoded or not. Doc pages resolve by name or
// name.html, and a missing page or a link leading out gives 404 "not found" with no content type.
// The file service follows the inside link but gives 404 for the outside one. Non-GET methods get
// 405.
TEST_F(DistTest, WebDocsAndFilesAreServedAndNothingLeavesTheDirectory) {
    const std::string html = "text/html; charset=utf-8";
    struct Case {
        std::string method, target;
        unsigned status;
        std::string body;
        std::optional<std::string> type;  // none: no content-type header
    };
    const Case cases[] = {
        // The web app, with its entry page for anything that is not a readable text file.
        {"GET", "/web/", 200, "entry page", html},
        {"GET", "/web/any/deep/link", 200, "entry page", html},
        {"GET", "/web/app.js", 200, "console.log(1)", "application/javascript"},
        {"GET", "/web/page.htm", 200, "htm page", "text/plain"},
        {"GET", "/web/sub/data.json", 200, "{}", "application/json"},
        {"GET", "/web/logo.png", 200, "entry page", html},
        {"GET", "/web/leak.js", 200, "entry page", html},
        {"GET", "/web/../../outside/secret.js", 200, "entry page", html},
        {"GET", "/web/..%2f..%2foutside/secret.js", 200, "entry page", html},
        // Documentation pages by name.
        {"GET", "/docs/", 200, "docs index", html},
        {"GET", "/docs/index", 200, "docs index", html},
        {"GET", "/docs/index.html", 200, "docs index", html},
        {"GET", "/docs/guide", 200, "guide", html},
        {"GET", "/docs/guide.html", 200, "guide", html},
        {"GET", "/docs/guide.html.html", 200, "guide twice", html},
        {"GET", "/docs/missing", 404, "not found", std::nullopt},
        {"GET", "/docs/leak", 404, "not found", std::nullopt},
        {"GET", "/docs/../../outside/index", 404, "not found", std::nullopt},
        // The file service at "/".
        {"GET", "/", 200, "root index", html},
        {"GET", "/style.css", 200, "body{}", "text/css"},
        {"GET", "/inside.css", 200, "body{}", "text/css"},
        {"GET", "/web", 200, "entry page", html},
        {"GET", "/nothing-here", 404, "", std::nullopt},
        {"GET", "/out/secret.js", 404, "", std::nullopt},
        {"GET", "/out/", 404, "", std::nullopt},
        {"POST", "/web/app.js", 405, "Request did not meet this resource's requirements.", "text/plain; charset=utf-8"},
        {"DELETE", "/style.css", 405, "Request did not meet this resource's requirements.",
         "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto r = test_support::http(host->port(), c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        if (c.type)
            EXPECT_EQ(r.headers["content-type"], *c.type) << c.target;
        else
            EXPECT_FALSE(r.headers.contains("content-type")) << c.target;
        // Every answer, errors included, carries the no-store and no-cache headers.
        EXPECT_EQ(r.headers["cache-control"], "no-store, max-age=0") << c.target;
        EXPECT_EQ(r.headers["pragma"], "no-cache") << c.target;
    }
}

// HEAD always reaches the file service and must get 400. GET is checked only outside /web/, where
// the GET route would answer with the entry page instead.
TEST_F(DistTest, TheFileServiceRefusesHiddenDotDotAndEncodedSlashes) {
    for (const char* target :
         {"/.hidden", "/%2e%2e/outside/secret.js", "/web/%2E%2E/%2e%2e/outside/secret.js", "/out%2fsecret.js", "/*",
          "/c:", "/a<", "/a>", "/bad%zz", "/a/../../outside/secret.js"}) {
        // The /web/ route takes GET; HEAD goes to the file service.
        auto r = test_support::http(host->port(), "HEAD", target);
        auto g = test_support::http(host->port(), "GET", target);
        EXPECT_EQ(r.status, 400u) << target;
        if (std::string_view(target).starts_with("/web/")) continue;
        EXPECT_EQ(g.status, 400u) << target;
        EXPECT_EQ(g.body.find("SECRET"), std::string::npos);
    }
    auto dot = test_support::http(host->port(), "GET", "/.hidden");
    EXPECT_EQ(dot.body, "The path segment starts with the invalid character '.'");
    // "body{}" is 6 bytes, so HEAD reports its length and sends no body.
    auto head = test_support::http(host->port(), "HEAD", "/style.css");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.headers["content-length"], "6");
    EXPECT_EQ(head.body, "");
}

// With no bundle directory, or an empty one given, every route answers 404 with an empty body.
TEST(DistAbsentTest, WithoutOrWithAnEmptyDirectoryNothingIsServed) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--dist-dir", ""}}) {
        TempDir home;
        NativeHost host(home.path(), args);
        for (const char* target : {"/web/x", "/docs/", "/"}) {
            auto r = test_support::http(host.port(), "GET", target);
            EXPECT_EQ(r.status, 404u) << target;
            EXPECT_EQ(r.body, "") << target;
        }
    }
}

}  // namespace
