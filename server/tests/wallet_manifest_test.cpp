// The manifest file wallets.json and the seed file's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quorral_utils/core/fs.hpp"
#include "wallet/manifest.hpp"

namespace json = quorral_utils::json;
namespace qfs = quorral_utils::fs;
namespace stdfs = std::filesystem;
using namespace vantelle_server::wallet;

namespace {

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantelle-manifest-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ::setenv("HOME", home_.c_str(), 1);
        dir_ = home_ + "/.vantelle";
        stdfs::create_directories(dir_);
    }
    void TearDown() override { stdfs::remove_all(home_); }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(qfs::write_string_to_file(dir_ + "/" + name, text));
    }

    std::string home_, dir_;
};

}  // namespace

TEST(WalletIdTest, DecimalIndex) {
    EXPECT_EQ(wallet_id(0), "wallet-0");
    EXPECT_EQ(wallet_id(3), "wallet-3");
    EXPECT_EQ(wallet_id(4294967295u), "wallet-4294967295");
}

TEST_F(ManifestTest, SaveWritesPrettyFileAndReadsBack) {
    WalletManifest m{{{0, WalletType::Main, "Main Wallet"}, {3, WalletType::Agent, "bot"}}};
    ASSERT_TRUE(save_manifest(m));
    auto text = qfs::read_file_to_string(dir_ + "/wallets.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n  \"wallets\": [\n    {\n      \"index\": 0,\n      \"wallet_type\": \"Main\",\n"
              "      \"label\": \"Main Wallet\"\n    },\n    {\n      \"index\": 3,\n"
              "      \"wallet_type\": \"Agent\",\n      \"label\": \"bot\"\n    }\n  ]\n}");
    EXPECT_EQ(load_manifest(), m);
    auto strict = read_manifest();
    ASSERT_TRUE(strict);
    EXPECT_EQ(*strict, m);

    ASSERT_TRUE(save_manifest(WalletManifest{}));
    EXPECT_EQ(*qfs::read_file_to_string(dir_ + "/wallets.json"), "{\n  \"wallets\": []\n}");
}

TEST_F(ManifestTest, MissingFileIsEmptyForBothReaders) {
    EXPECT_TRUE(load_manifest().wallets.empty());
    auto strict = read_manifest();
    ASSERT_TRUE(strict);
    EXPECT_TRUE(strict->wallets.empty());
}

// Content that does not read: the listing reader sees no wallets, the session
// reader refuses, so nothing overwrites entries it could not read.
TEST_F(ManifestTest, UnreadableContentIsEmptyForListingsAndAnErrorForSessions) {
    const char* bad[] = {
        "",
        "{}",
        "[]",
        R"({"wallets":null})",
        R"({"wallets":[{"index":0,"wallet_type":"main","label":"x"}]})",
        R"({"wallets":[{"index":0,"wallet_type":"Main"}]})",
        R"({"wallets":[{"index":-1,"wallet_type":"Main","label":"x"}]})",
        R"({"wallets":[{"index":4294967296,"wallet_type":"Main","label":"x"}]})",
        R"({"wallets":[{"index":1.5,"wallet_type":"Main","label":"x"}]})",
        R"({"wallets":[],"wallets":[]})",
        R"({"wallets":[{"index":0,"index":1,"wallet_type":"Main","label":"x"}]})",
    };
    for (const char* text : bad) {
        write("wallets.json", text);
        EXPECT_TRUE(load_manifest().wallets.empty()) << text;
        auto strict = read_manifest();
        ASSERT_FALSE(strict) << text;
        EXPECT_NE(strict.error().message->find("could not parse JSON from file `"), std::string::npos) << text;
    }
    stdfs::remove(dir_ + "/wallets.json");
    stdfs::create_directory(dir_ + "/wallets.json");
    EXPECT_TRUE(load_manifest().wallets.empty());
    EXPECT_FALSE(read_manifest());
}

TEST_F(ManifestTest, LenientFormsThatRead) {
    // Extra keys ignored, the array forms, the unit-variant object form, repeated indexes kept.
    write("wallets.json", R"({"x":1,"wallets":[{"index":0,"wallet_type":"Main","label":"a","extra":[1]},)"
                          R"([2,{"Agent":null},"b"],{"index":2,"wallet_type":"Agent","label":"c"}]})");
    WalletManifest expected{{{0, WalletType::Main, "a"}, {2, WalletType::Agent, "b"}, {2, WalletType::Agent, "c"}}};
    EXPECT_EQ(load_manifest(), expected);
    write("wallets.json", R"([[{"index":4294967295,"wallet_type":"Agent","label":""}]])");
    EXPECT_EQ(load_manifest(), (WalletManifest{{{4294967295u, WalletType::Agent, ""}}}));
}

TEST(WalletTypeTest, UnknownVariantText) {
    auto r = json::from_str<WalletType>(R"("main")");
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, "unknown variant `main`, expected `Main` or `Agent` at line 1 column 6");
    auto o = json::from_str<WalletType>(R"({"Robot":null})");
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message->rfind("unknown variant `Robot`, expected `Main` or `Agent`", 0), 0u);
    EXPECT_EQ(json::to_string(WalletType::Agent), "\"Agent\"");
}

TEST_F(ManifestTest, SeedExistsOnlyForARegularFile) {
    EXPECT_FALSE(seed_exists());
    stdfs::create_directory(dir_ + "/seed.json");
    EXPECT_FALSE(seed_exists());
    stdfs::remove(dir_ + "/seed.json");
    stdfs::create_symlink(dir_ + "/nowhere", dir_ + "/seed.json");
    EXPECT_FALSE(seed_exists());
    stdfs::remove(dir_ + "/seed.json");
    write("seed.json", "{}");
    EXPECT_TRUE(seed_exists());
    EXPECT_EQ(*seed_path(), dir_ + "/seed.json");
    EXPECT_EQ(*manifest_path(), dir_ + "/wallets.json");
}
