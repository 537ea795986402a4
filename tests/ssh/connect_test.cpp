/*
 * Connects straight to one shared sshd and checks host-key learning, password and key-file
 * sign-in, host validation, the connect time limit and the exact error texts. The suite creates
 * the server, a key directory and one authorized client key; tests add further keys to both as
 * they go. Most tests start from key_hop's working parameters, change one thing and pass the
 * result to t.connect. Key files are produced by external tools (ssh-keygen, puttygen, openssl),
 * so these must be installed for the format tests to pass.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <regex>

#include "core/base64.h"
#include "core/limits.h"
#include "ssh/connect_chain.h"
#include "ssh_test_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// One server and one client key shared by the tests of this file (sshd start-up is the slow part).
class SshConnect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new fs::path(make_temp_dir("keys"));
        sshd_ = new SshdFixture();
        client_key_ = new fs::path(make_key(*keys_, "id_ed25519", "ed25519"));
        // Later authorize() calls add to this key rather than replace it: tests that run after
        // others have authorized their own keys still sign in with it.
        sshd_->authorize(read_file(client_key_->string() + ".pub"));
    }
    static void TearDownTestSuite() {
        delete sshd_;
        fs::remove_all(*keys_);
        delete keys_;
        delete client_key_;
    }
    static SshdFixture* sshd_;
    static fs::path* keys_;
    static fs::path* client_key_;
    // Built anew for each test, so a test that expects no host-key store is not disturbed by what
    // earlier ones learned.
    SshTestEnv t;
};
SshdFixture* SshConnect::sshd_ = nullptr;
fs::path* SshConnect::keys_ = nullptr;
fs::path* SshConnect::client_key_ = nullptr;

// A SHA-256 digest has 256 bits; at 6 bits a character, base64 without padding takes 43.
const std::regex kFingerprint("SHA256:[A-Za-z0-9+/]{43}");

// The fingerprint is reported only by the connect that learns it. The second connect finds the
// stored line, reports nothing and adds nothing.
TEST_F(SshConnect, FirstConnectLearnsTheKeyAndTheNextFindsItTheSame) {
    auto first = t.connect(key_hop(*sshd_, *client_key_));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->first_seen_fingerprint);
    EXPECT_TRUE(std::regex_match(*first->first_seen_fingerprint, kFingerprint));
    EXPECT_TRUE(first->jump_handles.empty());
    EXPECT_EQ(read_file(t.known_hosts()),
              fmt::format("127.0.0.1:{}:ssh-ed25519 {}\n", sshd_->port(), *first->first_seen_fingerprint));

    auto second = t.connect(key_hop(*sshd_, *client_key_));
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->first_seen_fingerprint);
    // The first newline is also the last byte, so the store still holds a single line.
    EXPECT_EQ(read_file(t.known_hosts()).size(), read_file(t.known_hosts()).find('\n') + 1);
}


// Works only for a path that has its .pub file beside it, so callers use it before switching to a
// converted file.
std::string public_line(const fs::path& key) { return read_file(key.string() + ".pub"); }

TEST_F(SshConnect, PasswordSignIn) {
    if (!sshd_->password()) GTEST_SKIP() << "password sign-in needs root here (see sshd_fixture.h)";
    ConnectParams p = key_hop(*sshd_, *client_key_);
    p.auth = "password";
    p.password = *sshd_->password();
    auto ok = t.connect(p);
    EXPECT_TRUE(ok) << ok.error();

    // A wrong password and an absent one end in the same text.
    for (std::optional<std::string> wrong : {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
        p.password = wrong;
        auto refused = t.connect(p);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "authentication failed (password)");
    }
}

// Each key starts as an unencrypted OpenSSH file, is authorized, then converted or encrypted as
// the case says, and must sign in. Encrypted ones are tried again without a passphrase and with a
// wrong one.
TEST_F(SshConnect, KeyFilesOfEveryFormatSignIn) {
    const fs::path dir = *keys_;
    struct Case {
        std::string name, type, convert; // convert: "" (OpenSSH), PKCS8, PEM, ppk2, ppk3-<kdf>
        std::string passphrase;
    };
    const std::vector<Case> cases = {
        {"ed25519", "ed25519", "", ""},         {"ed25519-enc", "ed25519", "", "secret-pw"},
        {"ecdsa", "ecdsa", "", ""},             {"rsa", "rsa", "", ""},
        {"rsa-enc", "rsa", "", "secret-pw"},    {"ecdsa-pkcs8", "ecdsa", "PKCS8", ""},
        {"ecdsa-pkcs8-enc", "ecdsa", "PKCS8", "secret-pw"}, {"rsa-pkcs8", "rsa", "PKCS8", ""},
        {"rsa-pkcs8-enc", "rsa", "PKCS8", "secret-pw"},     {"rsa-pkcs1", "rsa", "PEM", ""},
        {"rsa-pkcs1-enc", "rsa", "PEM", "secret-pw"},       {"ecdsa-sec1", "ecdsa", "PEM", ""},
        {"ecdsa-sec1-enc", "ecdsa", "PEM", "secret-pw"},    {"ed25519-ppk2", "ed25519", "ppk2", ""},
        {"ed25519-ppk2-enc", "ed25519", "ppk2", "secret-pw"}, {"rsa-ppk2-enc", "rsa", "ppk2", "secret-pw"},
        {"ecdsa-ppk3", "ecdsa", "ppk3-argon2id", ""},        {"ed25519-ppk3-id", "ed25519", "ppk3-argon2id", "secret-pw"},
        {"rsa-ppk3-i", "rsa", "ppk3-argon2i", "secret-pw"},  {"ecdsa-ppk3-d", "ecdsa", "ppk3-argon2d", "secret-pw"},
    };
    const fs::path pass_file = dir / "pass";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path key = make_key(dir, c.name, c.type);
        // Done before the conversion, which changes the private file's format but not the key
        // pair; the .ppk path used later has no .pub of its own name.
        sshd_->authorize(public_line(key));
        if (c.convert == "PKCS8" || c.convert == "PEM") {
            // Rewrites the file in place: -P gives the old, empty passphrase, -N the new one and
            // -m the format. An empty -N leaves the file unencrypted.
            ASSERT_EQ(run_program({"ssh-keygen", "-q", "-p", "-f", key.string(), "-m", c.convert, "-P", "", "-N", c.passphrase}), 0);
        } else if (c.convert.starts_with("ppk")) {
            // puttygen takes the new passphrase from a file. It is rewritten for each ppk case,
            // and an empty one means no encryption.
            write_file(pass_file, c.passphrase);
            // substr(5) drops "ppk3-", so "ppk3-argon2id" becomes "version=3,kdf=argon2id".
            std::string param = c.convert == "ppk2" ? "version=2" : "version=3,kdf=" + c.convert.substr(5);
            fs::path ppk = key.string() + ".ppk";
            std::string out;
            ASSERT_EQ(run_program({"puttygen", key.string(), "-O", "private", "-o", ppk.string(), "--ppk-param", param,
                                   "--new-passphrase", pass_file.string()}, &out), 0) << out;
            key = ppk;
        } else if (!c.passphrase.empty()) {
            // Without -m the file stays in OpenSSH format. A case with neither a conversion nor a
            // passphrase uses the key as it was made.
            ASSERT_EQ(run_program({"ssh-keygen", "-q", "-p", "-f", key.string(), "-P", "", "-N", c.passphrase}), 0);
        }
        ConnectParams p = key_hop(*sshd_, key);
        if (!c.passphrase.empty()) p.passphrase = c.passphrase;
        auto ok = t.connect(p);
        EXPECT_TRUE(ok) << ok.error();

        if (!c.passphrase.empty()) {
            p.passphrase.reset();
            auto locked = t.connect(p);
            ASSERT_FALSE(locked);
            // The same text is required for each format, so a missing passphrase can be told from
            // a wrong one.
            EXPECT_EQ(locked.error(), fmt::format("failed to load key {}: the key is encrypted and no passphrase was given", key.string()));
            p.passphrase = "not-it";
            auto wrong = t.connect(p);
            ASSERT_FALSE(wrong);
            // Only the start is compared here, which leaves the reason free to differ between
            // formats.
            EXPECT_TRUE(wrong.error().starts_with(fmt::format("failed to load key {}: ", key.string()))) << wrong.error();
        }
    }
}

// A host that could not be a host name is refused before anything connects, for the target and
// for a jump host alike, and no line of the host-key store ever holds it.
TEST_F(SshConnect, InvalidHostsAreRefusedBeforeConnecting) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"(invalid host: "")"},
        {" 127.0.0.1", R"(invalid host: " 127.0.0.1")"},
        {"127.0.0.1\n", R"(invalid host: "127.0.0.1\n")"},
        {"a b", R"(invalid host: "a b")"},
        {"h\x01", R"(invalid host: "h\x01")"},
        {"h\xc2\x85", R"(invalid host: "h\x85")"},       // a C1 control
        {"h\xe3\x80\x80", R"(invalid host: "h\u3000")"}, // ideographic space
        {"h\xff", R"(invalid host: "h\xff")"},
    };
    for (const auto& [host, expected] : cases) {
        ConnectParams p = key_hop(*sshd_, *client_key_);
        p.host = host;
        auto direct = t.connect(p);
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error(), expected);

        // The same host behind a valid target must give the same text, with no prefix naming the
        // jump host.
        ConnectParams jump = key_hop(*sshd_, *client_key_);
        jump.host = host;
        t.servers["bad-jump"] = jump;
        ConnectParams via = key_hop(*sshd_, *client_key_);
        via.jumpServerId = "bad-jump";
        auto jumped = t.connect(via);
        ASSERT_FALSE(jumped);
        EXPECT_EQ(jumped.error(), expected);
    }
    // A connect that got as far as accepting a host key would have created this file.
    EXPECT_FALSE(fs::exists(t.known_hosts()));
}

// Every cipher ssh-keygen encrypts a key file with (some of them used to end the process in
// the SSH library's own decryption).
TEST_F(SshConnect, EncryptedOpensshKeysOfEveryCipherSignIn) {
    const fs::path dir = *keys_;
    const std::vector<std::string> ciphers = {"3des-cbc",   "aes128-cbc", "aes192-cbc",
                                              "aes256-cbc", "aes128-ctr", "aes192-ctr",
                                              "aes256-ctr", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com",
                                              "chacha20-poly1305@openssh.com"};
    const std::vector<std::string> types = {"ed25519", "ecdsa", "rsa"};
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        const std::string& cipher = ciphers[i];
        // Key types rotate with the cipher instead of forming every pair: index 0 takes ed25519, 1
        // ecdsa, 2 rsa, 3 ed25519 again, up to index 9 with ed25519.
        const std::string& type = types[i % types.size()];
        SCOPED_TRACE(cipher + " " + type);
        // The "z-" prefix keeps these names apart from the other tests' keys in the shared
        // directory.
        const fs::path key = make_key(dir, "z-" + std::to_string(i), type);
        sshd_->authorize(public_line(key));
        // -Z picks the cipher and -a 4 keeps the key derivation to few rounds, since each file is
        // opened with a right and a wrong passphrase.
        ASSERT_EQ(run_program({"ssh-keygen", "-q", "-p", "-f", key.string(), "-P", "", "-N", "pw-" + cipher, "-Z",
                               cipher, "-a", "4"}),
                  0);
        // Makes sure the file really is in OpenSSH's own format, the one the cipher choice applies
        // to.
        ASSERT_NE(read_file(key).find("OPENSSH PRIVATE KEY"), std::string::npos);
        ConnectParams p = key_hop(*sshd_, key);
        p.passphrase = "pw-" + cipher;
        auto ok = t.connect(p);
        EXPECT_TRUE(ok) << ok.error();

        p.passphrase = "pw-" + cipher + "x";
        auto wrong = t.connect(p);
        ASSERT_FALSE(wrong);
        // Decryption with a wrong passphrase yields data that cannot be told from a damaged or
        // foreign file, so the text names both possibilities.
        EXPECT_EQ(wrong.error(), fmt::format("failed to load key {}: wrong passphrase, or not a supported private key", key.string()));
        p.passphrase.reset();
        auto locked = t.connect(p);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error(), fmt::format("failed to load key {}: the key is encrypted and no passphrase was given", key.string()));
    }
}

// ed25519 in PKCS#8 comes from openssl; its public key is the last 32 bytes of the DER form.
TEST_F(SshConnect, Ed25519Pkcs8KeyFilesSignIn) {
    const fs::path dir = *keys_;
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        const fs::path pem = dir / (encrypted ? "ed-pkcs8-enc.pem" : "ed-pkcs8.pem");
        std::vector<std::string> gen{"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem.string()};
        if (encrypted) gen.insert(gen.end(), {"-aes-256-cbc", "-pass", "pass:secret-pw"});
        ASSERT_EQ(run_program(gen), 0);
        const fs::path der = dir / "ed.pub.der";
        std::vector<std::string> pub{"openssl", "pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", der.string()};
        if (encrypted) pub.insert(pub.end(), {"-passin", "pass:secret-pw"});
        ASSERT_EQ(run_program(pub), 0);
        std::string raw = read_file(der).substr(read_file(der).size() - 32);
        std::string blob;
        // Writes an SSH string: a four-byte big-endian length, then the bytes. "ssh-ed25519"
        // becomes 00 00 00 0b and 11 characters, and with the 32-byte key the blob is 4 + 11 + 4 +
        // 32 = 51 bytes.
        auto put = [&](std::string_view s) {
            const std::uint32_t n = s.size();
            blob += char(n >> 24), blob += char(n >> 16), blob += char(n >> 8), blob += char(n);
            blob += s;
        };
        put("ssh-ed25519");
        put(raw);
        // openssl writes no .pub file, so the authorized line is put together here from the type
        // name and the base64 of the blob.
        sshd_->authorize("ssh-ed25519 " + base64_encode(blob));
        ConnectParams p = key_hop(*sshd_, pem);
        if (encrypted) p.passphrase = "secret-pw";
        auto ok = t.connect(p);
        EXPECT_TRUE(ok) << ok.error();
    }
}

// Linux keeps one directory per live thread of the process under /proc/self/task, the calling
// thread included.
std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// A connect whose time limit passes while its key is being derived (a key file that asks for
// minutes of it) leaves nothing deriving: once it has failed, the process is back to the
// threads it had, and so after the retry.
TEST_F(SshConnect, AConnectThatRunsOutOfTimeStopsDerivingItsKey) {
    ASSERT_TRUE(t.connect(key_hop(*sshd_, *client_key_))); // the resolver's thread exists from here on
    ConnectParams p = key_hop(*sshd_, slow_key(*keys_, "slow"));
    p.passphrase = "pw";
    // The destructor puts the limit back even when an ASSERT leaves the test early; otherwise
    // later tests would run with 1.5 seconds.
    struct ShortLimit {
        ShortLimit() { set_time_limit_override("ssh_connect=1500"); }
        ~ShortLimit() { set_time_limit_override("ssh_connect=60000"); }
    } limit;
    // Counted after the first connect, so threads that stay for the life of the process are
    // already in the number.
    const std::size_t threads = thread_count();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = t.connect(p);
        ASSERT_FALSE(r);
        // The text says 60s although the limit here is 1500 ms: it does not follow the override.
        EXPECT_EQ(r.error(), "connection timed out (60s)");
        // Polled rather than checked once, because a thread may finish a little after connect has
        // returned.
        EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count() << " threads, " << threads << " before";
    }
}

// Errors found before or while loading the key name their cause; a key that loads but is not
// accepted ends in the plain sign-in error.
TEST_F(SshConnect, AuthenticationErrors) {
    const fs::path missing = *keys_ / "no-such-key";
    const fs::path pipe = *keys_ / "pipe-key", zero = *keys_ / "zero-key";
    // mkfifo and create_symlink fail on a name that exists, while removing an absent file is no
    // error.
    fs::remove(pipe);
    fs::remove(zero);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Reading this to its end would never finish, so it has to be refused by its file type, which
    // is seen through the link.
    fs::create_symlink("/dev/zero", zero);
    // A read that did wait for the pipe's writer is let go at the end, so the runtime can stop.
    struct LetGo {
        fs::path pipe;
        // Opening a pipe for writing wakes a reader blocked in open, and closing it gives that
        // reader end of file. With O_NONBLOCK and no reader the open fails at once, so this cannot
        // hang, and close(-1) merely returns an error.
        ~LetGo() { ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)); }
    } let_go{pipe};
    struct Case {
        std::string auth;
        std::optional<std::string> keyPath;
        std::string expected;
    };
    // The first three show that the method name is matched exactly, with no trimming or case
    // folding, and is quoted back as given.
    const std::vector<Case> cases = {
        {"Key", client_key_->string(), "unsupported auth method: Key"},
        {" key", client_key_->string(), "unsupported auth method:  key"},
        {"password ", std::nullopt, "unsupported auth method: password "},
        {"key", std::nullopt, "keyPath is required for key auth"},
        {"key", missing.string(), fmt::format("failed to load key {}: No such file or directory (os error 2)", missing.string())},
        {"key", keys_->string(), fmt::format("failed to load key {}: Is a directory (os error 21)", keys_->string())},
        // Not waited on: a pipe without a writer would hold the connect past its time limit.
        {"key", pipe.string(), fmt::format("failed to load key {}: a named pipe, not a regular file", pipe.string())},
        {"key", zero.string(), fmt::format("failed to load key {}: a device, not a regular file", zero.string())},
    };
    for (const auto& c : cases) {
        // Only the method and the key path differ from parameters that work, so the error can come
        // from nothing else.
        ConnectParams p = key_hop(*sshd_, *client_key_);
        p.auth = c.auth;
        p.keyPath = c.keyPath;
        auto r = t.connect(p);
        ASSERT_FALSE(r) << c.auth;
        EXPECT_EQ(r.error(), c.expected);
    }
    // A key the server does not know.
    auto stranger = make_key(*keys_, "stranger", "ed25519");
    // The file loads without trouble and the server turns the key down, so the text has no "failed
    // to load key" part.
    auto refused = t.connect(key_hop(*sshd_, stranger));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authentication failed (key)");
}

} // namespace
} // namespace ql::test
