#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "ssh/key_file.h"
#include "ssh/putty_key.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

struct KeyFiles : ::testing::Test {
    fs::path dir = make_temp_dir("keyfile");
    ~KeyFiles() override { fs::remove_all(dir); }

    int made = 0;
    std::string ppk(const std::string& type, const std::string& param, const std::string& passphrase) {
        const std::string name = "k" + std::to_string(++made) + "-" + type;
        const fs::path key = make_key(dir, name, type);
        write_file(dir / "pass", passphrase);
        const fs::path out = dir / (name + ".ppk");
        run_program({"puttygen", key.string(), "-O", "private", "-o", out.string(), "--ppk-param", param,
                     "--new-passphrase", (dir / "pass").string()});
        return read_file(out);
    }
};

// The decoded key is the one the file holds: its public half matches what ssh-keygen derives.
TEST_F(KeyFiles, PuttyKeysDecodeToTheSameKey) {
    const std::string text = ppk("ecdsa", "version=3,kdf=argon2id", "pw-12345");
    auto key = decode_private_key(text, std::string_view("pw-12345"));
    ASSERT_TRUE(key) << key.error();
    char* b64 = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(key->get(), &b64), SSH_OK);
    EXPECT_NE(read_file(dir / "k1-ecdsa.pub").find(b64), std::string::npos);
    ssh_string_free_char(b64);
}

TEST_F(KeyFiles, PuttyErrorsAreDescribed) {
    const std::string v2 = ppk("ed25519", "version=2", "pw-12345");
    struct Case {
        std::string text;
        std::optional<std::string_view> passphrase;
        std::string expected;
    };
    std::string tampered = v2;
    tampered[tampered.find("Comment: ") + 9] ^= 1;
    std::string v1 = v2;
    v1.replace(0, v1.find(':'), "PuTTY-User-Key-File-1");
    std::string cut = v2.substr(0, v2.find("Private-Lines"));
    const std::vector<Case> cases = {
        {v2, std::nullopt, "the key is encrypted and no passphrase was given"},
        {v2, "wrong", "wrong passphrase or damaged key file (MAC mismatch)"},
        {tampered, "pw-12345", "wrong passphrase or damaged key file (MAC mismatch)"},
        {v1, "pw-12345", "unsupported PuTTY key file version"},
        {cut, "pw-12345", "malformed PuTTY key file (missing Private-MAC)"},
    };
    for (const auto& c : cases) {
        auto key = decode_putty_key(c.text, c.passphrase);
        ASSERT_FALSE(key) << c.expected;
        EXPECT_EQ(key.error(), c.expected);
    }
    std::string greedy = ppk("ed25519", "version=3,kdf=argon2id", "pw-12345");
    const auto at = greedy.find("Argon2-Memory: ");
    greedy.replace(at, greedy.find('\n', at) - at, "Argon2-Memory: 4294967295");
    EXPECT_EQ(decode_putty_key(greedy, std::string_view("pw-12345")).error(), "PuTTY key derivation parameters are too large");
}

TEST_F(KeyFiles, ResolvingReferences) {
    const fs::path home = ::getpwuid(::getuid())->pw_dir;
    const fs::path config = dir / "config";
    fs::create_directories(config / "keys");
    write_file(config / "keys" / "id", "x");
    EXPECT_EQ(resolve_key_path("  ~/.ssh/none \t", config), home / ".ssh/none");
    EXPECT_EQ(resolve_key_path("~\\k", config), home / "k");
    EXPECT_EQ(resolve_key_path("/abs/none", config), fs::path("/abs/none"));
    EXPECT_EQ(resolve_key_path("keys/id", config), config / "keys/id");
    EXPECT_EQ(resolve_key_path("nowhere/id", config), fs::path("nowhere/id"));
    EXPECT_EQ(resolve_key_path("~user/id", config), fs::path("~user/id"));
    // The empty reference names the executable's folder, which exists.
    EXPECT_EQ(resolve_key_path("", config), fs::read_symlink("/proc/self/exe").parent_path() / "");
}

} // namespace
} // namespace ql::test
