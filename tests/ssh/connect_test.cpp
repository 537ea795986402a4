#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <regex>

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
    SshTestEnv t;
};
SshdFixture* SshConnect::sshd_ = nullptr;
fs::path* SshConnect::keys_ = nullptr;
fs::path* SshConnect::client_key_ = nullptr;

const std::regex kFingerprint("SHA256:[A-Za-z0-9+/]{43}");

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
    EXPECT_EQ(read_file(t.known_hosts()).size(), read_file(t.known_hosts()).find('\n') + 1);
}

} // namespace
} // namespace ql::test
namespace ql::test {
TEST_F(SshConnect, Debug) {
    auto first = t.connect(key_hop(*sshd_, *client_key_));
    ASSERT_TRUE(first) << first.error();
    std::cerr << "KH=[" << read_file(t.known_hosts()) << "] fp=" << first->first_seen_fingerprint.value_or("none") << "\n";
}
}
