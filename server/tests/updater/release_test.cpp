// Version parsing, release records and the checks on names taken from them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.hpp"

#include "updater/apply.hpp"
#include "updater/download.hpp"
#include "updater/release.hpp"

namespace {

using vantelle_server::Semver;
namespace updater = vantelle_server::updater;

// Both parsers want exactly three decimal parts, each fitting a 32-bit unsigned value (4294967295
// is 2^32 − 1 and passes; one more fails). Both accept a leading '+' on a part but not a sign
// alone or a minus. vantelle_server::parse_semver first trims blanks, Unicode ones included;
// updater::parse_semver does not.
TEST(VersionTest, BothParsersAgreeExceptOnSurroundingBlanks) {
    struct Case {
        const char* text;
        std::optional<Semver> trimmed;
        std::optional<Semver> untrimmed;
    };
    const Semver v3322{3, 2, 22};
    const Case cases[] = {
        {"3.2.22", v3322, v3322},
        {" 3.3.0\t", Semver{3, 3, 0}, std::nullopt},
        {"\u00a03.3.0\u3000", Semver{3, 3, 0}, std::nullopt},  // Unicode blanks count as blanks
        {"+3.+2.+22", v3322, v3322},
        {"4294967295.0.0", Semver{4294967295u, 0, 0}, Semver{4294967295u, 0, 0}},
        {"4294967296.0.0", std::nullopt, std::nullopt},
        {"v3.3.0", std::nullopt, std::nullopt},
        {"3.3", std::nullopt, std::nullopt},
        {"3.3.0.1", std::nullopt, std::nullopt},
        {"3.3.0-beta", std::nullopt, std::nullopt},
        {"3..0", std::nullopt, std::nullopt},
        {"3.-1.0", std::nullopt, std::nullopt},
        {"3.+.0", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantelle_server::parse_semver(c.text), c.trimmed) << c.text;
        EXPECT_EQ(updater::parse_semver(c.text), c.untrimmed) << c.text;
    }
}

// Parts compare as numbers: 3.10.0 beats 3.2.22 because 10 > 2, and 3.2.3 loses because 3 < 22.
// Equal versions, or any side that does not parse, give false. is_newer trims, while
// newer_than_ours uses the untrimmed parser, so a padded version is never newer.
TEST(VersionTest, NewerComparesNumbersPartByPart) {
    EXPECT_TRUE(vantelle_server::is_newer("3.10.0", "3.2.22"));
    EXPECT_TRUE(vantelle_server::is_newer(" 3.2.23 ", "3.2.22"));
    EXPECT_FALSE(vantelle_server::is_newer("3.2.3", "3.2.22"));
    EXPECT_FALSE(vantelle_server::is_newer("3.2.22", "3.2.22"));
    EXPECT_FALSE(vantelle_server::is_newer("4.0", "3.2.22"));
    EXPECT_FALSE(vantelle_server::is_newer("4.0.0", "bad"));
    EXPECT_TRUE(updater::newer_than_ours("3.3.0"));
    EXPECT_FALSE(updater::newer_than_ours(" 3.3.0"));
}

// The outer result fails only on text that is not JSON; valid JSON without a non-empty string
// version yields an empty optional. Non-string download entries are dropped, a non-array downloads
// becomes empty, non-string notes become "" and unknown keys are ignored.
TEST(ReleaseRecordTest, BodiesGiveARecordNoneOrAnError) {
    auto full = updater::release_from_body(
        R"({"version":"3.3.0","release_notes":"Faster","downloads":["https://h/mac/a.dmg",5,"https://h/x/linux/v.tar.gz"],"extra":1})");
    ASSERT_TRUE(full && *full);
    EXPECT_EQ(**full, (updater::ReleaseInfo{"3.3.0", "Faster", {"https://h/mac/a.dmg", "https://h/x/linux/v.tar.gz"}}));

    auto bare = updater::release_from_body(R"({"version":"3.3.0","release_notes":7,"downloads":"x"})");
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ(**bare, (updater::ReleaseInfo{"3.3.0", "", {}}));

    // Arrays, strings and null are valid JSON but not records, so they also give none.
    for (const char* none : {R"({"version":""})", R"({"version":3})", R"({})", "[1,2]", "\"3.3.0\"", "null"}) {
        auto r = updater::release_from_body(none);
        ASSERT_TRUE(r) << none;
        EXPECT_FALSE(r->has_value()) << none;
    }
    auto broken = updater::release_from_body("{\"version\":");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("update check response parse failed: ")) << broken.error();
}

// The first download whose path contains "/linux/" wins. The match is case-sensitive, so "/LINUX/"
// does not count.
TEST(ArtifactTest, LinuxDownloadFirstElseTheReleaseHost) {
    EXPECT_EQ(updater::pick_artifact({"https://h/win/a.zip", "https://h/linux/a.tar.gz", "https://h/linux/b.tar.gz"},
                                     "3.3.0"),
              "https://h/linux/a.tar.gz");
    // With the variable unset, the fallback is built on the default release host.
    test_support::ScopedEnv release_url("VANTELLE_RELEASE_URL", std::nullopt);
    EXPECT_EQ(updater::pick_artifact({"https://h/LINUX/a.tar.gz"}, "3.3.0"),
              "https://vantelle.ai/static/release/3.3.0/linux/vantelle.tar.gz");
    // Trailing slashes of the base are dropped before
    // /static/release/<version>/linux/vantelle.tar.gz is appended.
    release_url.set("https://localhost:4443//");
    EXPECT_EQ(updater::pick_artifact({}, "3.3.1"), "https://localhost:4443/static/release/3.3.1/linux/vantelle.tar.gz");
}

// https is allowed for any host. http is allowed only for loopback hosts: any 127.x address,
// exactly localhost, or [::1].
TEST(ArtifactTest, OnlyHttpsOrLoopbackHttpIsDownloaded) {
    for (const char* ok : {"https://releases.example.com/linux/v.tar.gz", "http://127.0.0.1:8080/linux/v.tar.gz",
                           "http://127.9.9.9/v.tar.gz", "http://localhost/v.tar.gz", "http://[::1]:80/v.tar.gz"})
        EXPECT_EQ(updater::artifact_url_refusal(ok), std::nullopt) << ok;
    // Rejected: http to other hosts, including one that merely starts with localhost, other
    // schemes, a bare path and https without a host.
    for (const char* refused : {"http://releases.example.com/linux/v.tar.gz", "http://10.0.0.1/v.tar.gz",
                                "http://localhost.example.com/v.tar.gz", "ftp://127.0.0.1/v.tar.gz",
                                "file:///etc/passwd", "/linux/v.tar.gz", "https:///v.tar.gz"})
        EXPECT_NE(updater::artifact_url_refusal(refused), std::nullopt) << refused;
    EXPECT_EQ(updater::artifact_url_refusal("http://example.com/v.tar.gz"),
              "artifact URL must use https: http://example.com/v.tar.gz");
}

TEST(ArtifactTest, NamesFromTheRecordStayPlainPathComponents) {
    // Stricter than either parser: three digit groups only, with no sign, blank or other
    // character, since the version becomes a directory name.
    for (const char* v : {"3.3.0", "10.0.123"}) EXPECT_TRUE(updater::is_plain_version(v)) << v;
    for (const char* v :
         {"3.3", "3.3.0.1", "+3.3.0", " 3.3.0", "3.3.0\"$(touch x)\"", "../../x.0.0", "3..0", ".3.0", "3.3.0/..", ""})
        EXPECT_FALSE(updater::is_plain_version(v)) << v;

    // The name is the last path segment. A URL ending in "/" falls back to "vantelle-update".
    EXPECT_EQ(updater::artifact_file_name("https://h/linux/vantelle.tar.gz"), "vantelle.tar.gz");
    EXPECT_EQ(updater::artifact_file_name("https://h/linux/"), "vantelle-update");
    for (const char* n : {"vantelle.tar.gz", "vantelle-3.3.0_x86+64.tgz", "vantelle-update"})
        EXPECT_TRUE(updater::is_safe_file_name(n)) << n;
    // Refused: dot names, a leading dot or dash, blanks, shell characters, quotes, query strings
    // and percent escapes.
    for (const char* n : {"..", ".", ".hidden", "-rf", "a b", "a$(x)", "a\"b", "v.tar.gz?sig=1", "a%2F..", ""})
        EXPECT_FALSE(updater::is_safe_file_name(n)) << n;

    // Only the last extension is replaced, so .tar.gz becomes .tar.part. A name without a dot gets
    // .part appended.
    EXPECT_EQ(updater::part_path("/r/updates/3.3.0/vantelle.tar.gz"), "/r/updates/3.3.0/vantelle.tar.part");
    EXPECT_EQ(updater::part_path("/r/updates/3.3.0/vantelle-update"), "/r/updates/3.3.0/vantelle-update.part");
}

// The root is two levels above the executable: /opt/vantelle/bin/vantelle-server gives
// /opt/vantelle, and /bin/vantelle-server gives /. A program directly under / has no such root.
TEST(ArtifactTest, BundleRootIsTheDirectoryAboveTheProgramsOwn) {
    EXPECT_EQ(updater::bundle_root_of("/opt/vantelle/bin/vantelle-server").value(), "/opt/vantelle");
    EXPECT_EQ(updater::bundle_root_of("/bin/vantelle-server").value(), "/");
    auto none = updater::bundle_root_of("/vantelle-server");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "cannot resolve bundle root from executable");
}

}  // namespace
