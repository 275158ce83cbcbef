// The updater routes of a native-mode server against the stand-in backend and
// a release host with a certificate authority made for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "native_host/native_host.hpp"
#include "support/peers.hpp"
#include "support/wire.hpp"
#include "updater/release_peers.hpp"

namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using nlohmann::json;
using test_support::ArtifactServer;
using test_support::BackendStandIn;
using test_support::NativeHost;
using test_support::publish_release;
using test_support::TempDir;
using test_support::TestCa;

// The bytes of a file ("" when it cannot be read); archives are not text.
std::string read(const std::string& path) {
    // An unopened stream yields no characters, which is where the "" comes from.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::string& path, const std::string& text) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// On a non-200 answer the failure is recorded and a null json returned, so the test goes on and
// its field checks fail instead.
json call(unsigned port, const std::string& method, const std::string& action) {
    auto r = test_support::http(port, method, "/api/native/update/" + action);
    EXPECT_EQ(r.status, 200u) << action << ": " << r.body;
    return r.status == 200 ? r.json() : json();
}

class UpdaterRoutesTest : public ::testing::Test {
protected:
    // One CA serves the whole suite, so openssl runs once. The raw pointer is freed in
    // TearDownTestSuite.
    static void SetUpTestSuite() { ca_ = new TestCa(); }
    static void TearDownTestSuite() {
        delete ca_;
        ca_ = nullptr;
    }

    void SetUp() override {
        // The artifact: a bundle archive of a little over 200 kB, so it
        // arrives in several pieces.
        std::string tree = files.path() + "/tree";
        write(tree + "/bin/vantelle-native", "#!/bin/sh\n");
        std::string filler;
        // Numbers that vary from one to the next, rather than one repeated character, keep the
        // compressed archive large.
        for (int i = 0; i < 40000; ++i) filler += std::to_string(i * 7919 % 100003) + ",";
        write(tree + "/web/data.txt", filler);
        stdfs::create_directories(files.path() + "/serve");
        test_support::pack_tree(tree, files.path() + "/serve/vantelle.tar.gz");
        // The archive's exact bytes, compared later with what the server downloads.
        artifact = read(files.path() + "/serve/vantelle.tar.gz");
    }

    NativeHost& start(std::map<std::string, std::optional<std::string>> env = {}) {
        env.try_emplace("VANTELLE_BACKEND_URL", backend.url());
        env.try_emplace("SSL_CERT_FILE", ca_->ca_pem());
        host.emplace(home.path(), std::vector<std::string>{}, std::move(env));
        return *host;
    }
    json post(const std::string& action) { return call(host->port(), "POST", action); }
    json status() { return call(host->port(), "GET", "status"); }
    // The status once the phase has left "downloading".
    json settled() {
        json s;
        for (int i = 0; i < 500; ++i) {
            s = status();
            if (s["phase"] != "downloading") break;
            std::this_thread::sleep_for(10ms);
        }
        return s;
    }
    json release(const std::string& version, std::vector<std::string> downloads) {
        return json{{"version", version}, {"release_notes", "notes of " + version}, {"downloads", downloads}};
    }
    std::string destination(const std::string& version, const std::string& file = "vantelle.tar.gz") {
        return home.path() + "/.vantelle/updates/" + version + "/" + file;
    }

    static TestCa* ca_;
    TempDir home, files;
    BackendStandIn backend;
    std::optional<NativeHost> host;
    std::string artifact;
};

// Defined out of class and set once per suite.
TestCa* UpdaterRoutesTest::ca_ = nullptr;

// Before any check, the status is idle with nulls for the unknown version and artifact, and
// install answers with that same status.
TEST_F(UpdaterRoutesTest, StatusBeforeAnyCheckAndInstallChangesNothing) {
    start();
    json idle = {{"artifact_url", nullptr},
                 {"current_version", "3.2.22"},
                 {"downloaded", false},
                 {"error", ""},
                 {"latest_version", nullptr},
                 {"native", true},
                 {"phase", "idle"},
                 {"platform", "linux"},
                 {"progress", {{"downloaded", 0}, {"total", 0}}},
                 {"release_notes", ""},
                 {"update_available", false}};
    EXPECT_EQ(status(), idle);
    EXPECT_EQ(post("install"), idle);
    // The keys arrive in ascending order.
    auto raw = test_support::http(host->port(), "GET", "/api/native/update/status").body;
    EXPECT_TRUE(raw.starts_with(R"({"artifact_url":null,"current_version":"3.2.22","downloaded":false,"error":"",)"))
        << raw;
}

TEST_F(UpdaterRoutesTest, CheckStoresWhatTheBackendPublishes) {
    // VANTELLE_RELEASE_URL gives the fallback host used when a record has no linux download.
    start({{"VANTELLE_RELEASE_URL", "https://releases.test"}});
    struct Case {
        json record;
        json latest_version;
        bool available;
        json artifact_url;
    };
    // A version is stored as published, even when padded or not three parts, but only one that
    // parses and is newer than 3.2.22 makes an update available. An empty version or a non-object
    // record leaves latest version and artifact null.
    const Case cases[] = {
        {release("3.3.0", {"https://h/mac/v.dmg", "https://h/3.3.0/linux/v.tar.gz"}), "3.3.0", true,
         "https://h/3.3.0/linux/v.tar.gz"},
        {json{{"version", "3.10.0"}, {"downloads", {"https://h/win/a.zip", 5, "https://h/linux/b.tar.gz"}}}, "3.10.0",
         true, "https://h/linux/b.tar.gz"},
        {release("3.2.22", {}), "3.2.22", false, "https://releases.test/static/release/3.2.22/linux/vantelle.tar.gz"},
        {release("3.2.3", {}), "3.2.3", false, "https://releases.test/static/release/3.2.3/linux/vantelle.tar.gz"},
        {release(" 3.3.0", {"https://h/linux/v.tar.gz"}), " 3.3.0", false, "https://h/linux/v.tar.gz"},
        {release("3.3.0-beta", {"https://h/linux/v.tar.gz"}), "3.3.0-beta", false, "https://h/linux/v.tar.gz"},
        {release("3.3", {"https://h/linux/v.tar.gz"}), "3.3", false, "https://h/linux/v.tar.gz"},
        {json{{"version", ""}}, nullptr, false, nullptr},
        {json::array({"3.3.0"}), nullptr, false, nullptr},
    };
    // Each check replaces the stored result of the one before.
    for (const auto& c : cases) {
        publish_release(backend, c.record);
        json s = post("check");
        EXPECT_EQ(s["latest_version"], c.latest_version) << c.record;
        EXPECT_EQ(s["update_available"], c.available) << c.record;
        EXPECT_EQ(s["artifact_url"], c.artifact_url) << c.record;
        EXPECT_EQ(s["phase"], "idle") << c.record;
        EXPECT_EQ(s["error"], "") << c.record;
        // Notes appear only for a record that was accepted; the second case has none and gets "".
        EXPECT_EQ(s["release_notes"],
                  c.record.is_object() && c.latest_version.is_string() ? c.record.value("release_notes", "") : "")
            << c.record;
    }
    // The check is a plain GET of the record, without credentials.
    auto requests = backend.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["method"], "GET");
    EXPECT_EQ(requests.back()["path"], "/api/version/latest");
    EXPECT_FALSE(requests.back()["headers"].contains("authorization"));
}

TEST_F(UpdaterRoutesTest, FailedChecksReportTheCauseAndOnlyAnIdlePhaseTurnsToError) {
    start();
    json s = post("check");  // nothing published: 404
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "update check: backend returned 404 Not Found");

    backend.add_fault({{"path", "/api/version/latest"}, {"status", 200}, {"body", "{\"version\":"}, {"times", 1}});
    s = post("check");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_TRUE(s["error"].get<std::string>().starts_with("update check response parse failed: ")) << s;

    // A good record brings the phase back to idle but leaves the old error text.
    publish_release(backend, release("3.3.0", {}));
    s = post("check");
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_EQ(s["latest_version"], "3.3.0");
    EXPECT_TRUE(s["error"].get<std::string>().starts_with("update check response parse failed: ")) << s;
}

TEST_F(UpdaterRoutesTest, AnUnreachableBackendIsAnErrorInTheStatus) {
    // A port with no listener, so the request itself fails.
    start({{"VANTELLE_BACKEND_URL", "http://127.0.0.1:" + std::to_string(wire::free_port())}});
    json s = post("check");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_TRUE(s["error"].get<std::string>().starts_with("update check request failed: ")) << s;
}

TEST_F(UpdaterRoutesTest, DownloadOverTlsWritesThroughAPartFileAndReportsProgress) {
    ArtifactServer server(files.path() + "/serve", ca_);
    start();
    // A download needs a checked release first.
    json s = post("download");  // no check yet
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "no update available to download");

    // The /pause-600/ path makes the artifact host stop partway, which leaves time to look at a
    // download in progress.
    std::string url = server.url("/release/3.3.0/linux/pause-600/vantelle.tar.gz");
    publish_release(backend, release("3.3.0", {url}));
    post("check");
    // The call returns at once with phase downloading while the transfer goes on in the
    // background.
    s = post("download");
    EXPECT_EQ(s["phase"], "downloading");
    EXPECT_EQ(s["downloaded"], true);
    EXPECT_EQ(s["error"], "");
    // Half the archive arrives, then the host pauses: progress shows it and
    // only the ".part" file exists.
    json mid;
    // Polls up to 300 times, 5 ms apart, until at least half the bytes are counted.
    for (int i = 0; i < 300; ++i) {
        mid = status();
        if (mid["progress"]["downloaded"].get<std::uint64_t>() >= artifact.size() / 2) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(mid["phase"], "downloading");
    // The total is the size the host announced, equal to the archive size.
    EXPECT_EQ(mid["progress"]["total"], artifact.size());
    EXPECT_LT(mid["progress"]["downloaded"].get<std::uint64_t>(), artifact.size());
    // While downloading, bytes go to vantelle.tar.part; the final name appears only once the file
    // is complete.
    EXPECT_TRUE(stdfs::exists(home.path() + "/.vantelle/updates/3.3.0/vantelle.tar.part"));
    EXPECT_FALSE(stdfs::exists(destination("3.3.0")));
    // A second request while it runs changes nothing.
    EXPECT_EQ(post("download")["phase"], "downloading");

    s = settled();
    EXPECT_EQ(s["phase"], "ready") << s;
    EXPECT_EQ(s["progress"], (json{{"downloaded", artifact.size()}, {"total", artifact.size()}}));
    // The file now matches the served archive exactly and the .part file is gone.
    EXPECT_EQ(read(destination("3.3.0")), artifact);
    EXPECT_FALSE(stdfs::exists(home.path() + "/.vantelle/updates/3.3.0/vantelle.tar.part"));

    EXPECT_EQ(post("download"), s);  // ready: nothing to do
    // A later check resets the phase, not the file; downloading again reuses it.
    s = post("check");
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_EQ(s["downloaded"], true);
    stdfs::resize_file(destination("3.3.0"), 1000);  // shows that the file on disk is what counts
    // The existing file is taken as the download: progress reports its 1000 bytes as both counts
    // and its size stays 1000, so nothing was fetched again.
    s = post("download");
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["progress"], (json{{"downloaded", 1000}, {"total", 1000}}));
    EXPECT_EQ(stdfs::file_size(destination("3.3.0")), 1000u);
}

TEST_F(UpdaterRoutesTest, WithoutAnnouncedSizeTheTotalStaysZero) {
    ArtifactServer server(files.path() + "/serve", ca_);
    start();
    // The /chunked/ path serves the file without an announced length, so progress counts bytes
    // while the total stays 0.
    publish_release(backend, release("3.3.1", {server.url("/linux/chunked/vantelle.tar.gz")}));
    post("check");
    post("download");
    json s = settled();
    EXPECT_EQ(s["phase"], "ready") << s;
    EXPECT_EQ(s["progress"], (json{{"downloaded", artifact.size()}, {"total", 0}}));
    EXPECT_EQ(read(destination("3.3.1")), artifact);
}

TEST_F(UpdaterRoutesTest, FailedDownloadsLeaveNoFile) {
    ArtifactServer server(files.path() + "/serve", ca_);
    start();
    struct Case {
        std::string url;
        std::string error_start;
    };
    // All cases use version 3.4.0, so each failure must leave that directory empty for the next
    // case's check.
    const Case cases[] = {
        {server.url("/linux/missing.tar.gz"), "download failed: HTTP 404 Not Found"},
        // The certificate names localhost, not the address.
        {server.url("/linux/vantelle.tar.gz", "127.0.0.1"), "download request failed: "},
        {server.url("/linux/"), "download failed: HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        publish_release(backend, release("3.4.0", {c.url}));
        post("check");
        post("download");
        json s = settled();
        EXPECT_EQ(s["phase"], "error") << c.url;
        EXPECT_TRUE(s["error"].get<std::string>().starts_with(c.error_start)) << s;
        // The version directory exists but holds nothing, not even a .part file.
        EXPECT_TRUE(stdfs::is_empty(home.path() + "/.vantelle/updates/3.4.0")) << c.url;
    }
    // "/linux/" names no file: the fallback name is used.
    EXPECT_EQ(status()["artifact_url"], server.url("/linux/"));
}

TEST_F(UpdaterRoutesTest, AnUntrustedCertificateIsRefused) {
    ArtifactServer server(files.path() + "/serve", ca_);
    TestCa other;
    // The server trusts a different CA, so the artifact host's certificate chain cannot be
    // verified.
    start({{"SSL_CERT_FILE", other.ca_pem()}});
    publish_release(backend, release("3.3.0", {server.url("/linux/vantelle.tar.gz")}));
    post("check");
    post("download");
    json s = settled();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_NE(s["error"].get<std::string>().find("certificate verify failed"), std::string::npos) << s;
    EXPECT_FALSE(stdfs::exists(destination("3.3.0")));
}

// Each bad version or name is caught before any request: the updates directory is never created
// and downloaded stays false. Versions with shell text or ../ fail is_plain_version, while .. and
// names with $( ) fail is_safe_file_name.
TEST_F(UpdaterRoutesTest, UnsafeAddressesAndNamesAreRefusedBeforeAnyRequest) {
    ArtifactServer plain(files.path() + "/serve", nullptr);
    start();
    struct Case {
        std::string version;
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"3.3.0", "http://releases.example.com/linux/vantelle.tar.gz",
         "artifact URL must use https: http://releases.example.com/linux/vantelle.tar.gz"},
        {"3.3.0\"$(touch pwned)\"", "https://localhost/linux/v.tar.gz",
         "release version is not a plain version number: 3.3.0\"$(touch pwned)\""},
        {"../../../x", "https://localhost/linux/v.tar.gz", "release version is not a plain version number: ../../../x"},
        {"3.3.0", "https://localhost/linux/..", "artifact file name is not usable: .."},
        {"3.3.0", "https://localhost/linux/v$(id).tar.gz", "artifact file name is not usable: v$(id).tar.gz"},
    };
    for (const auto& c : cases) {
        publish_release(backend, release(c.version, {c.url}));
        post("check");
        json s = post("download");
        EXPECT_EQ(s["phase"], "error") << c.url;
        EXPECT_EQ(s["error"], c.error);
        EXPECT_EQ(s["downloaded"], false);
    }
    EXPECT_FALSE(stdfs::exists(home.path() + "/.vantelle/updates"));
    EXPECT_FALSE(stdfs::exists("pwned"));

    // Plain HTTP is fine on loopback.
    publish_release(backend, release("3.3.2", {plain.url("/linux/vantelle.tar.gz", "127.0.0.1")}));
    post("check");
    post("download");
    EXPECT_EQ(settled()["phase"], "ready");
    EXPECT_EQ(read(destination("3.3.2")), artifact);
}

// Relaunch is refused with nothing downloaded, and also while the download is running, since only
// the .part file exists then. No marker is written in either case.
TEST_F(UpdaterRoutesTest, RelaunchNeedsAFinishedDownload) {
    ArtifactServer server(files.path() + "/serve", ca_);
    start();
    json s = post("relaunch");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "nothing downloaded to apply");

    // A longer pause keeps the download running while relaunch is tried.
    publish_release(backend, release("3.3.0", {server.url("/linux/pause-1500/vantelle.tar.gz")}));
    post("check");
    EXPECT_EQ(post("download")["phase"], "downloading");
    s = post("relaunch");
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "update file missing: " + destination("3.3.0"));
    EXPECT_FALSE(stdfs::exists(home.path() + "/.vantelle/.relaunch"));
}

// The whole way: check, download, relaunch; the apply script stops this
// server (its pid is in the announce file), replaces the bundle it runs from
// and starts the new desktop program.
TEST_F(UpdaterRoutesTest, RelaunchReplacesTheBundleTheServerRunsFrom) {
    // The native host binary is copied into a bundle's bin directory, so the bundle root the
    // server resolves from its own path is this bundle, which the apply script then replaces.
    std::string bundle = files.path() + "/bundle";
    std::string program = bundle + "/bin/vantelle-native-host";
    stdfs::create_directories(bundle + "/bin");
    stdfs::copy_file(NATIVE_HOST_BINARY, program);
    write(bundle + "/bin/vantelle-native", "old program");
    std::string started = files.path() + "/started.txt";
    std::string tree = files.path() + "/new";
    write(tree + "/bin/vantelle-native", "#!/bin/sh\necho started > '" + started + "'\n");
    write(tree + "/web/index.html", "new web");
    stdfs::create_directories(files.path() + "/serve2");
    test_support::pack_tree(tree, files.path() + "/serve2/vantelle.tar.gz");
    ArtifactServer server(files.path() + "/serve2", ca_);

    // The server runs as its own process with the test home, so the apply script's signal reaches
    // it and not the test.
    test_support::Process p({program}, {{"HOME", home.path()},
                                        {"VANTELLE_BACKEND_URL", backend.url()},
                                        {"SSL_CERT_FILE", ca_->ca_pem()},
                                        {"VANTELLE_APPLY_SLEEP", "0"},
                                        {"VANTELLE_APPLY_POLLS", "0"}});
    unsigned port = 0;
    // Waits up to 1500 × 20 ms = 30 s for the announce file to say ready. Parsing without
    // exceptions turns a half-written file into a discarded value, and the loop goes on.
    for (int i = 0; i < 1500 && !port; ++i) {
        auto doc = json::parse(read(home.path() + "/.vantelle/native-server.json"), nullptr, false);
        if (doc.is_object() && doc.value("status", "") == "ready") port = doc.value("port", 0u);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(port, 0u);
    publish_release(backend, release("3.3.0", {server.url("/linux/vantelle.tar.gz")}));
    call(port, "POST", "check");
    call(port, "POST", "download");
    json s;
    for (int i = 0; i < 500; ++i) {
        s = call(port, "GET", "status");
        if (s["phase"] != "downloading") break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(s["phase"], "ready") << s;

    // Relaunch answers applying and hands over to the apply script, which must stop this server
    // within 20 s.
    s = call(port, "POST", "relaunch");
    EXPECT_EQ(s["phase"], "applying") << s;
    EXPECT_EQ(s["error"], "");
    EXPECT_TRUE(p.wait_exit(20s).has_value()) << "the apply script did not stop the server";
    std::string log_path = home.path() + "/.vantelle/updates/apply.log";
    // The new program may start before the script writes its last line.
    for (int i = 0; i < 500 && (read(started) != "started\n" || read(log_path).find(" done") == std::string::npos); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read(started), "started\n") << read(home.path() + "/.vantelle/updates/apply.log");
    EXPECT_EQ(read(bundle + "/web/index.html"), "new web");
    EXPECT_TRUE(read(bundle + "/bin/vantelle-native").starts_with("#!/bin/sh"));
    EXPECT_FALSE(stdfs::exists(home.path() + "/.vantelle/.relaunch"));
    EXPECT_NE(read(log_path).find(" done"), std::string::npos);
}

}  // namespace
