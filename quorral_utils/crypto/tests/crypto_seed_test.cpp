// The encrypted seed file: round trips, refusals, the file's shape, and files
// written by an independent implementation (noble Argon2id + Node AES-GCM).
#include <gtest/gtest.h>

#include <argon2.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "quorral_utils/crypto/crypto.hpp"
#include "quorral_utils/crypto/seed_record.hpp"
#include "quorral_utils/core/fs.hpp"
#include "test_support.hpp"

namespace crypto = quorral_utils::crypto;
namespace fsys = std::filesystem;
using qu_test::fixture;
using qu_test::hex;

namespace {

// Sets the expected ciphertext size below: the phrase's byte count plus 16.
const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

class SeedFileTest : public ::testing::Test {
protected:
    // The directory joins the process id and test name so tests and concurrent runs do not share
    // files. It is removed but never created, so save() must create it and "sub" itself.
    void SetUp() override {
        dir_ = fsys::temp_directory_path() / ("qu-seed-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fsys::remove_all(dir_);
    }
    void TearDown() override { fsys::remove_all(dir_); }
    std::string path() const { return (dir_ / "sub" / "seed.json").string(); }
    fsys::path dir_;
};

// Shared check for the authentication failures: whichever field changed, the error has the same
// prefix and no recorded line.
void expect_wrong_passphrase(const crypto::Result<crypto::SecretString>& r) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message->starts_with("decryption failed (wrong passphrase?): ")) << *r.error().message;
    EXPECT_FALSE(r.error().line.has_value());
}

}  // namespace

// RFC 9106 Argon2id parameters: a 32-byte password, 16-byte salt, 8-byte secret and 12-byte
// associated data, with 3 passes, 32 KiB of memory and 4 lanes.
TEST(SeedCryptoTest, Rfc9106Argon2idVector) {
    // The library behind derive_key, with the RFC's secret and associated data.
    std::vector<std::uint8_t> pwd(32, 1), salt(16, 2), secret(8, 3), ad(12, 4), out(32);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = pwd.data();
    ctx.pwdlen = 32;
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.secret = secret.data();
    ctx.secretlen = 8;
    ctx.ad = ad.data();
    ctx.adlen = 12;
    ctx.t_cost = 3;
    ctx.m_cost = 32;
    ctx.lanes = 4;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(hex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Files made by a separate implementation of the format decrypt here, and the
// derived key matches noble's Argon2id with the file's parameters.
TEST(SeedCryptoTest, DecryptsFilesFromIndependentImplementation) {
    // The key is checked separately from decryption, so a mismatch shows whether key derivation or
    // decryption disagrees.
    for (const auto& c : fixture("seed_files.json")) {
        auto rec = crypto::EncryptedSeed{c["file"]["salt"], c["file"]["nonce"], c["file"]["ciphertext"]};
        const std::string pass = c["passphrase"];
        auto key = crypto::derive_key(crypto::as_bytes(pass), crypto::as_bytes(rec.salt));
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(*key), c["key"].get<std::string>());
        auto phrase = rec.decrypt(pass);
        ASSERT_TRUE(phrase) << phrase.error();
        EXPECT_EQ(phrase->view(), c["phrase"].get<std::string>());
    }
}

TEST(SeedCryptoTest, RoundTripAndWrongPassphrases) {
    auto rec = crypto::EncryptedSeed::encrypt(kPhrase, "Secret pass");
    ASSERT_TRUE(rec) << rec.error();
    // The salt is 22 characters with no '=' and the nonce is 12 bytes. The ciphertext is the
    // phrase plus a 16-byte tag.
    EXPECT_EQ(rec->salt.size(), 22u);
    EXPECT_EQ(rec->salt.find('='), std::string::npos);
    EXPECT_EQ(rec->nonce.size(), 12u);
    EXPECT_EQ(rec->ciphertext.size(), std::string_view(kPhrase).size() + 16);
    auto back = rec->decrypt("Secret pass");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->view(), kPhrase);
    // A change of case, a trailing space and the empty string each fail, so the passphrase is used
    // exactly as given.
    for (const char* wrong : {"secret pass", "Secret pass ", ""}) expect_wrong_passphrase(rec->decrypt(wrong));

    auto again = crypto::EncryptedSeed::encrypt(kPhrase, "Secret pass");
    ASSERT_TRUE(again);
    // Encrypting the same phrase again draws a new salt and nonce, so equal inputs give unrelated
    // records.
    EXPECT_NE(again->salt, rec->salt);
    EXPECT_NE(again->nonce, rec->nonce);
}

TEST(SeedCryptoTest, EmptyPassphraseWorksBothWays) {
    auto rec = crypto::EncryptedSeed::encrypt(kPhrase, "");
    ASSERT_TRUE(rec);
    auto back = rec->decrypt("");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), kPhrase);
}

// Every field change gives the wrong-passphrase error. A changed salt yields another key; nonce,
// ciphertext or tag changes fail the GCM check.
TEST(SeedCryptoTest, AnyChangeToTheRecordFailsDecryption) {
    auto rec = *crypto::EncryptedSeed::encrypt(kPhrase, "pw");
    auto n = rec;
    n.nonce[5] ^= 1;
    expect_wrong_passphrase(n.decrypt("pw"));
    auto c = rec;
    c.ciphertext[3] ^= 0x80;
    expect_wrong_passphrase(c.decrypt("pw"));
    auto t = rec;
    t.ciphertext.back() ^= 1;  // the tag
    expect_wrong_passphrase(t.decrypt("pw"));
    auto s = rec;
    // Setting 'A', or 'B' when it already was 'A', guarantees a change whatever the salt holds.
    s.salt[0] = s.salt[0] == 'A' ? 'B' : 'A';
    expect_wrong_passphrase(s.decrypt("pw"));
    auto cut = rec;
    // Ten bytes are fewer than the 16-byte tag.
    cut.ciphertext.resize(10);
    expect_wrong_passphrase(cut.decrypt("pw"));
    // A nonce of another length is a damaged file, not a crash.
    auto longer = rec;
    longer.nonce.push_back(0);
    expect_wrong_passphrase(longer.decrypt("pw"));
    auto shorter = rec;
    shorter.nonce.clear();
    expect_wrong_passphrase(shorter.decrypt("pw"));
}

// Seven bytes are below Argon2's 8-byte minimum salt. Derivation fails before decryption, and the
// message wraps the library's error text.
TEST(SeedCryptoTest, ShortSaltFailsKeyDerivation) {
    auto rec = *crypto::EncryptedSeed::encrypt(kPhrase, "pw");
    rec.salt = "abcdefg";
    auto r = rec.decrypt("pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error().message, std::string("key derivation failed: ") + argon2_error_message(ARGON2_SALT_TOO_SHORT));
}

// encrypt_data takes raw bytes, so 0xff (never valid UTF-8) can be sealed. Decryption succeeds,
// but the result is refused as text.
TEST(SeedCryptoTest, DecryptedBytesMustBeUtf8) {
    std::vector<std::uint8_t> bad = {'a', 0xff, 'b'};
    auto blob = crypto::encrypt_data(bad, crypto::as_bytes("pw"));
    ASSERT_TRUE(blob);
    crypto::EncryptedSeed rec{blob->salt, blob->nonce, blob->ciphertext};
    auto r = rec.decrypt("pw");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message->starts_with("decrypted seed is not valid UTF-8: "));
}

// The file must have mode 0600, no trailing newline, two-space indents and the nonce as a number
// array. ordered_json keeps keys as read, so this checks the order written.
TEST_F(SeedFileTest, SavedFileHasTheExpectedShapeAndMode) {
    auto rec = *crypto::EncryptedSeed::encrypt(kPhrase, "pw");
    ASSERT_TRUE(rec.save(path()));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto text = *quorral_utils::fs::read_file_to_string(path());
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("{\n  \"salt\": \"" + rec.salt + "\",\n  \"nonce\": [\n    "));
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"salt", "nonce", "ciphertext"}));
    auto loaded = crypto::EncryptedSeed::load(path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->decrypt("pw")->view(), kPhrase);
    // Saving again replaces the file and keeps the mode.
    ASSERT_TRUE(rec.save(path()));
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SeedFileTest, LoadingAcceptsExtraKeysAndNamesMissingOnes) {
    auto rec = *crypto::EncryptedSeed::encrypt(kPhrase, "pw");
    // Unknown keys are ignored on load. A missing key is named after three contexts joined by " ||
    // ", with the file outermost.
    auto j = nlohmann::ordered_json::parse(quorral_utils::json::to_string(rec));
    j["comment"] = "x";
    ASSERT_TRUE(quorral_utils::fs::write_string_to_file(path(), j.dump()));
    auto ok = crypto::EncryptedSeed::load(path());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->decrypt("pw")->view(), kPhrase);

    j.erase("nonce");
    ASSERT_TRUE(quorral_utils::fs::write_string_to_file(path(), j.dump()));
    auto missing = crypto::EncryptedSeed::load(path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message->starts_with("could not parse JSON from file `" + path() +
                                                     "` || could not parse JSON string || missing field `nonce`"))
        << *missing.error().message;

    // A string nonce is refused. A two-element array is refused too, and its error names
    // EncryptedSeed.
    ASSERT_TRUE(quorral_utils::fs::write_string_to_file(path(), R"({"salt":"x","nonce":"abc","ciphertext":[]})"));
    EXPECT_FALSE(crypto::EncryptedSeed::load(path()));
    ASSERT_TRUE(quorral_utils::fs::write_string_to_file(path(), R"(["x",[1]])"));
    auto shortarr = crypto::EncryptedSeed::load(path());
    ASSERT_FALSE(shortarr);
    EXPECT_NE(shortarr.error().message->find("EncryptedSeed"), std::string::npos) << *shortarr.error().message;
}

// A moved-from SecretString is empty. This pointer-and-length wipe zeros in place but keeps all 32
// bytes.
TEST(SecretTest, ContainersWipeAndMoveCleanly) {
    crypto::SecretString a("correct horse");
    crypto::SecretString b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "correct horse");
    crypto::SecretBytes k(32, 0xab);
    crypto::wipe(k.data(), k.size());
    EXPECT_EQ(k, crypto::SecretBytes(32, 0));
}

// Each id must be lower-case hex in the 8-4-4-4-12 layout, with version '4' at index 14 and a
// variant digit from 8, 9, a or b at index 19.
TEST(Uuid, VersionFourInItsTextForm) {
    const std::string a = crypto::uuid_v4(), b = crypto::uuid_v4();
    for (const auto& u : {a, b}) {
        ASSERT_EQ(u.size(), 36u) << u;
        for (std::size_t i = 0; i < u.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(u[i], '-') << u;
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(u[i])) && !std::isupper(u[i])) << u;
        }
        EXPECT_EQ(u[14], '4') << u;                                          // version
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // variant
    }
    EXPECT_NE(a, b);
}
