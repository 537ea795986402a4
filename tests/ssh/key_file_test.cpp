#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <pthread.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include "core/base64.h"
#include "ssh/key_file.h"
#include "ssh/putty_key.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"
#include "ssh_test_env.h"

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

// The OpenSSH container's damage is told apart from a wrong passphrase, and nothing reaches the
// SSH library's own decryption.
TEST_F(KeyFiles, OpensshContainerErrorsAreDescribed) {
    const fs::path gcm = make_key(dir, "gcm", "ed25519");
    ASSERT_EQ(run_program({"ssh-keygen", "-q", "-p", "-f", gcm.string(), "-P", "", "-N", "pw-1", "-Z",
                           "aes256-gcm@openssh.com", "-a", "2"}),
              0);
    const fs::path plain = make_key(dir, "plain", "ed25519");
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----\n";
    auto blob_of = [&](const fs::path& key) {
        std::string b64;
        for (char c : read_file(key).substr(kBegin.size()))
            if (c != '\n') b64 += c;
        b64.resize(b64.find('-'));
        auto bytes = base64_decode(b64).value();
        return std::string(bytes.begin(), bytes.end());
    };
    auto pem_of = [&](const std::string& blob) { return std::string(kBegin) + base64_encode(blob) + "\n" + std::string(kEnd); };
    // Offsets in the container: magic (15), cipher name, kdf name, kdf options (salt, rounds).
    const std::string enc = blob_of(gcm);
    const std::size_t cipher_at = 15 + 4, kdf_opts_at = cipher_at + 22 + 4 + 6;
    ASSERT_EQ(enc.substr(cipher_at, 22), "aes256-gcm@openssh.com");
    std::string unknown_cipher = enc;
    unknown_cipher.replace(cipher_at, 22, "aes256-xyz@openssh.com");
    std::string greedy = enc;
    const std::size_t rounds_at = kdf_opts_at + 4 + 4 + 16;
    greedy.replace(rounds_at, 4, "\xff\xff\xff\xff");
    std::string bad_tag = enc;
    bad_tag.back() ^= 1;
    std::string plain_broken = blob_of(plain);
    plain_broken[plain_broken.size() - 200] ^= 1; // inside the check words or the key

    struct Case {
        std::string name, text;
        std::optional<std::string_view> passphrase;
        std::string expected; // "" for a key
    };
    const std::vector<Case> cases = {
        {"right passphrase", read_file(gcm), "pw-1", ""},
        {"re-encoded", pem_of(enc), "pw-1", ""},
        {"no passphrase", read_file(gcm), std::nullopt, "the key is encrypted and no passphrase was given"},
        {"wrong passphrase", read_file(gcm), "pw-2", "wrong passphrase, or not a supported private key"},
        {"empty passphrase", read_file(gcm), "", "wrong passphrase, or not a supported private key"},
        {"tag altered", pem_of(bad_tag), "pw-1", "wrong passphrase, or not a supported private key"},
        {"unknown cipher", pem_of(unknown_cipher), "pw-1", "unsupported key cipher: aes256-xyz@openssh.com"},
        {"too many rounds", pem_of(greedy), "pw-1", "the key's derivation rounds are too many"},
        {"cut short", pem_of(enc.substr(0, enc.size() - 40)), "pw-1", "not a supported private key, or its data is damaged"},
        {"no end line", std::string(kBegin) + base64_encode(enc), "pw-1", "not a supported private key, or its data is damaged"},
        {"not base64", std::string(kBegin) + "@@@@\n" + std::string(kEnd), "pw-1", "not a supported private key, or its data is damaged"},
        {"plain", read_file(plain), std::nullopt, ""},
        {"plain, passphrase given", read_file(plain), "pw-1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = decode_private_key(c.text, c.passphrase);
        if (c.expected.empty()) {
            EXPECT_TRUE(key) << key.error();
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), c.expected);
        }
    }
    auto broken = decode_private_key(pem_of(plain_broken), std::nullopt);
    EXPECT_FALSE(broken);
}

// A decode on a thread of its own, with its own stop flag.
class Decode {
public:
    explicit Decode(const fs::path& key) {
        thread_ = std::thread([this, key] {
            KeyDecodeLimits limits;
            limits.openssh.stop = [this] { return stop_.load(); };
            auto loaded = load_private_key(key, std::string_view("pw"), limits);
            outcome_.set_value(loaded ? "a key" : loaded.error());
        });
        ended_ = outcome_.get_future();
    }
    ~Decode() {
        stop_ = true;
        thread_.join();
    }
    // CPU time the thread has used; only while it runs.
    std::chrono::milliseconds cpu() {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return {};
        return std::chrono::milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    }
    std::string stop() {
        stop_ = true;
        if (ended_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "still deriving";
        return ended_.get();
    }

private:
    std::atomic<bool> stop_{false};
    std::promise<std::string> outcome_;
    std::future<std::string> ended_;
    std::thread thread_;
};

// A derivation asked to stop ends; a second decode of the same file (here through a hard link)
// waits for the first instead of deriving beside it, and derives once the first has ended.
TEST_F(KeyFiles, OneKeyFileIsDerivedOnceAtATimeAndADerivationStopsWhenAsked) {
    using namespace std::chrono_literals;
    const fs::path key = slow_key(dir, "slow");
    fs::create_hard_link(key, dir / "slow-link");
    Decode first(key);
    ASSERT_TRUE(eventually([&] { return first.cpu() >= 200ms; }, 60s));
    Decode second(dir / "slow-link");
    const auto first_then = first.cpu();
    ASSERT_TRUE(eventually([&] { return first.cpu() >= first_then + 300ms; }, 60s));
    EXPECT_LT(second.cpu(), 100ms) << "the second decode derived beside the first";

    EXPECT_EQ(first.stop(), "the key derivation was stopped");
    EXPECT_TRUE(eventually([&] { return second.cpu() >= 200ms; }, 60s)) << "the second decode never took its turn";
    EXPECT_EQ(second.stop(), "the key derivation was stopped");
}

TEST_F(KeyFiles, ResolvingReferences) {
    // "~/" is the profile folder every other part uses: $HOME before the passwd entry.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path home = dir / "home";
    ::setenv("HOME", home.c_str(), 1);
    struct Restore {
        std::string home;
        ~Restore() { home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", home.c_str(), 1); }
    } restore{saved_home};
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
