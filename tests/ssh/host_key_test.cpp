#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "ssh/connect_chain.h"
#include "ssh/known_hosts.h"
#include "ssh/peer_text.h"
#include "ssh_test_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

struct HostKeys : ::testing::Test {
    SshTestEnv t;
    fs::path keys = make_temp_dir("keys");
    fs::path client = make_key(keys, "id", "ed25519");
    ~HostKeys() override { fs::remove_all(keys); }
    void write_known(const std::string& text) { write_file(t.known_hosts(), text); }
};

TEST_F(HostKeys, ARegeneratedServerKeyIsReportedAsChanged) {
    SshdFixture sshd;
    sshd.authorize(read_file(client.string() + ".pub"));
    auto first = t.connect(key_hop(sshd, client));
    ASSERT_TRUE(first) << first.error();
    first = err("released");
    const std::string learned = read_file(t.known_hosts());

    sshd.regenerate_host_keys();
    auto again = t.connect(key_hop(sshd, client));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 {}", sshd.port(),
                                         fingerprint_of(sshd.dir() / "host_ed25519.pub")));
    EXPECT_EQ(read_file(t.known_hosts()), learned);

    // Once the user forgets the key, the next connect learns it anew.
    write_known("");
    auto relearned = t.connect(key_hop(sshd, client));
    ASSERT_TRUE(relearned) << relearned.error();
    EXPECT_EQ(relearned->first_seen_fingerprint, fingerprint_of(sshd.dir() / "host_ed25519.pub"));
}

// The offer prefers what is stored: a server with ed25519 and ECDSA keys whose ECDSA key is known
// is asked for ECDSA, and an algorithm not stored while others are counts as changed.
TEST_F(HostKeys, StoredAlgorithmsComeFirstAndANewAlgorithmIsNotTrustedSilently) {
    SshdFixture sshd({.host_key_types = {"ed25519", "ecdsa"}, .extra_config = {}});
    sshd.authorize(read_file(client.string() + ".pub"));
    const std::string ecdsa = fingerprint_of(sshd.dir() / "host_ecdsa.pub");
    const std::string ecdsa_line = fmt::format("127.0.0.1:{}:ecdsa-sha2-nistp256 {}\n", sshd.port(), ecdsa);
    write_known(ecdsa_line);
    auto known = t.connect(key_hop(sshd, client));
    ASSERT_TRUE(known) << known.error();
    EXPECT_FALSE(known->first_seen_fingerprint);
    EXPECT_EQ(read_file(t.known_hosts()), ecdsa_line);

    // Only an RSA key stored (the server has none): its ed25519 key is treated as changed.
    const std::string rsa_line = fmt::format("127.0.0.1:{}:ssh-rsa SHA256:{}\n", sshd.port(), std::string(43, 'A'));
    write_known(rsa_line);
    auto other = t.connect(key_hop(sshd, client));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 {}", sshd.port(),
                                         fingerprint_of(sshd.dir() / "host_ed25519.pub")));
    EXPECT_EQ(read_file(t.known_hosts()), rsa_line);

    // An old-form line holding the offered fingerprint is upgraded to an entry line.
    const std::string ed = fingerprint_of(sshd.dir() / "host_ed25519.pub");
    write_known(fmt::format("# mine\n127.0.0.1:{} {}\n", sshd.port(), ed));
    auto upgraded = t.connect(key_hop(sshd, client));
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_FALSE(upgraded->first_seen_fingerprint);
    EXPECT_EQ(read_file(t.known_hosts()), fmt::format("# mine\n127.0.0.1:{}:ssh-ed25519 {}\n", sshd.port(), ed));
}

TEST_F(HostKeys, AnUnreadableKnownHostsRefusesTheConnectionAndStaysAsItIs) {
    SshdFixture sshd;
    sshd.authorize(read_file(client.string() + ".pub"));
    const std::string broken = fmt::format("127.0.0.1:{}:ssh-rsa SHA256:{}\n\xc3(\n", sshd.port(), std::string(43, 'A'));
    write_known(broken);
    auto refused = t.connect(key_hop(sshd, client));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("connect failed: read {}: stream did not contain valid UTF-8", t.known_hosts().string()));
    EXPECT_EQ(read_file(t.known_hosts()), broken);

    fs::remove(t.known_hosts());
    fs::create_directory(t.known_hosts());
    refused = t.connect(key_hop(sshd, client));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("connect failed: read {}: Is a directory (os error 21)", t.known_hosts().string()));
    EXPECT_TRUE(fs::is_directory(t.known_hosts()));
}

TEST(HostKeyOffer, PutsStoredAlgorithmsFirst) {
    // "ssh-rsa" (SHA-1) only for a host whose stored key is RSA.
    EXPECT_EQ(host_key_algorithm_offer({}),
              "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256");
    EXPECT_EQ(host_key_algorithm_offer({"ssh-rsa"}),
              "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521");
    EXPECT_EQ(host_key_algorithm_offer({"ecdsa-sha2-nistp384", "ssh-dss"}),
              "ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256");
}

TEST(PeerText, DefusesTheChangedKeyTagInAnyCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"Received disconnect: HOST_KEY_CHANGED:h:22:x", "Received disconnect: HOST KEY CHANGED:h:22:x"},
        {"host_key_changed: a HOST_KEY_CHANGED b", "host key changed: a HOST KEY CHANGED b"},
        {"HOST_KEY_CHANGEDHOST_KEY_CHANGED", "HOST KEY CHANGEDHOST KEY CHANGED"},
        {"plain text", "plain text"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(peer_text(in), out);
}

// The store's own behaviour, on files written by hand.
struct Store : ::testing::Test {
    fs::path dir = make_temp_dir("kh");
    ProcessLock lock{[d = dir] { return d / "servers.lock"; }};
    KnownHostsStore store{[d = dir] { return d / "known_hosts"; }, &lock, test_write_atomic};
    ~Store() override { fs::remove_all(dir); }
    fs::path file() const { return dir / "known_hosts"; }
    std::string text() const { return read_file(file()); }
};

const std::string F1 = "SHA256:" + std::string(43, 'a');
const std::string F2 = "SHA256:" + std::string(43, 'b');

TEST_F(Store, LookupFollowsTheLineRules) {
    struct Case {
        std::string file, host;
        std::uint16_t port;
        std::string algorithm, fingerprint;
        KnownHostMatch expected;
    };
    const std::vector<Case> cases = {
        {"", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
        {"h:22:ssh-ed25519 " + F1 + "\r\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::Same},
        {"h:22:ssh-ed25519 " + F1 + " \t\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::Same},
        {"h:22:ssh-ed25519 " + F1 + " extra\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::Different},
        {" h:22:ssh-ed25519 " + F1 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
        {"h:22:ssh-ed25519\t" + F1 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
        {"H:22:ssh-ed25519 " + F1 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
        {"::1:22:ssh-ed25519 " + F1 + "\n", "::1", 22, "ssh-ed25519", F1, KnownHostMatch::Same},
        {"h:22:ssh-ed25519 " + F2 + "\nh:22:ssh-ed25519 " + F1 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::Different},
        {"h:22 " + F2 + "\n", "h", 22, "ecdsa-sha2-nistp256", F1, KnownHostMatch::Different},
        {"h:22:ssh-rsa " + F2 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
        {"h:2222:ssh-ed25519 " + F2 + "\n", "h", 22, "ssh-ed25519", F1, KnownHostMatch::NotFound},
    };
    for (const auto& c : cases) {
        write_file(file(), c.file);
        EXPECT_EQ(known_hosts_check(store, c.host, c.port, c.algorithm, c.fingerprint), c.expected)
            << c.file;
    }
}

TEST_F(Store, OldFormLineWithTheOfferedKeyIsUpgraded) {
    write_file(file(), "h:22 " + F1 + "\r\n# note\n\nh:22:ssh-rsa " + F2 + "\n");
    EXPECT_EQ(known_hosts_check(store, "h", 22, "ssh-ed25519", F1), KnownHostMatch::Same);
    EXPECT_EQ(text(), "# note\n\nh:22:ssh-rsa " + F2 + "\nh:22:ssh-ed25519 " + F1 + "\n");
}

TEST_F(Store, LearningReplacesOnlyItsOwnEntry) {
    (void)known_hosts_learn(store, "h", 22, "ssh-ed25519", F1); // the file says what it did
    EXPECT_EQ(text(), "h:22:ssh-ed25519 " + F1 + "\n");
    write_file(file(), "h:22:ssh-ed25519 " + F2 + "\r\n\n# c\nh:22:ssh-ed25519x " + F2 + "\nh:2222 " + F2 +
                           "\nh:22 " + F2 + "\nh:22:ssh-rsa " + F2);
    (void)known_hosts_learn(store, "h", 22, "ssh-ed25519", F1); // the file says what it did
    EXPECT_EQ(text(), "\n# c\nh:22:ssh-ed25519x " + F2 + "\nh:2222 " + F2 + "\nh:22:ssh-rsa " + F2 +
                          "\nh:22:ssh-ed25519 " + F1 + "\n");
    EXPECT_EQ(known_hosts_algorithms(store, "h", 22), (std::vector<std::string>{"ssh-ed25519x", "ssh-rsa", "ssh-ed25519"}));
}

TEST_F(Store, MergeKeepsTheFileAndAddsOnlyNewKeys) {
    write_file(file(), "a:22:ssh-ed25519 " + F1 + "\r\n\n  \n# c\n");
    ASSERT_TRUE(merge_known_hosts(store, "  a:22:ssh-ed25519 " + F2 + "\n\nb:22:ssh-rsa " + F2 + "  \nb:22:ssh-rsa " +
                                             F1 + "\n"));
    EXPECT_EQ(text(), "a:22:ssh-ed25519 " + F1 + "\n# c\nb:22:ssh-rsa " + F2 + "\nb:22:ssh-rsa " + F1 + "\n");

    fs::remove(file());
    ASSERT_TRUE(merge_known_hosts(store, ""));
    EXPECT_EQ(text(), "\n");
}

// Only a missing file is empty: one that cannot be read refuses every check (it never makes a
// host "first use") and is never rewritten from nothing.
TEST_F(Store, AnUnreadableFileRefusesAndStaysAsItIs) {
    const std::string binary = "h:22:ssh-rsa " + F2 + "\n\xff\xfe\n";
    write_file(file(), binary);
    EXPECT_EQ(known_hosts_check(store, "h", 22, "ssh-rsa", F2).error(),
              "read " + file().string() + ": stream did not contain valid UTF-8");
    (void)known_hosts_learn(store, "h", 22, "ssh-ed25519", F1); // the file says what it did
    EXPECT_EQ(text(), binary);
    EXPECT_FALSE(merge_known_hosts(store, "x:1:ssh-rsa " + F1));
    EXPECT_EQ(text(), binary);

    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(known_hosts_check(store, "h", 22, "ssh-rsa", F2).error(),
              "read " + file().string() + ": Is a directory (os error 21)");
    fs::remove(file());
    EXPECT_EQ(known_hosts_check(store, "h", 22, "ssh-rsa", F2), KnownHostMatch::NotFound);
}

} // namespace
} // namespace ql::test
