#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <regex>

#include "core/limits.h"
#include "ssh/connect_chain.h"
#include "ssh_test_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// A TCP port on 127.0.0.1 that accepts connections (into its backlog) but never speaks.
struct SilentPort {
    std::uint16_t port = 0;
    int fd = listen_loopback(port);
    ~SilentPort() { ::close(fd); }
};

// Three servers (target and two jump hosts) that all know the client's key.
class SshChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new fs::path(make_temp_dir("keys"));
        client_key_ = new fs::path(make_key(*keys_, "id_ed25519", "ed25519"));
        for (auto*& s : servers_) {
            s = new SshdFixture();
            s->authorize(read_file(client_key_->string() + ".pub"));
        }
    }
    static void TearDownTestSuite() {
        for (auto*& s : servers_) delete s;
        fs::remove_all(*keys_);
        delete keys_;
        delete client_key_;
    }

    ConnectParams hop(int i, std::optional<std::string> jump = std::nullopt) {
        ConnectParams p = key_hop(*servers_[i], *client_key_);
        p.jumpServerId = std::move(jump);
        return p;
    }
    std::string line_of(int i, const std::string& fingerprint) {
        return fmt::format("127.0.0.1:{}:ssh-ed25519 {}", servers_[i]->port(), fingerprint);
    }

    static inline SshdFixture* servers_[3] = {};
    static inline fs::path* keys_ = nullptr;
    static inline fs::path* client_key_ = nullptr;
    SshTestEnv t;
};

// Proves a connection is live: a tunnel through it reaches an sshd, which greets.
std::string banner_through(SshTestEnv& t, SshConnection& conn, std::uint16_t port) {
    auto opening = conn.open_tunnel("127.0.0.1", port, "127.0.0.1", 0);
    auto fd = t.run(std::move(opening));
    if (!fd) return "tunnel failed: " + fd.error();
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    fd->close();
    return got.substr(0, got.find('\r'));
}

TEST_F(SshChain, ThreeHopsLearnEveryKeyAndReportOnlyTheTarget) {
    t.servers["j2"] = hop(2);
    t.servers["j1"] = hop(1, "j2");
    auto chain = t.connect(hop(0, "j1"));
    ASSERT_TRUE(chain) << chain.error();
    ASSERT_EQ(chain->jump_handles.size(), 2u);
    ASSERT_TRUE(chain->first_seen_fingerprint);
    EXPECT_EQ(*chain->first_seen_fingerprint, fingerprint_of(servers_[0]->dir() / "host_ed25519.pub"));
    // Learned from the far end inwards: j2, j1, target.
    EXPECT_EQ(read_file(t.known_hosts()),
              fmt::format("{}\n{}\n{}\n", line_of(2, fingerprint_of(servers_[2]->dir() / "host_ed25519.pub")),
                          line_of(1, fingerprint_of(servers_[1]->dir() / "host_ed25519.pub")),
                          line_of(0, *chain->first_seen_fingerprint)));
    EXPECT_TRUE(banner_through(t, *chain->handle, servers_[1]->port()).starts_with("SSH-2.0-OpenSSH"));

    // Known jump host, new target: only the target is reported.
    std::ofstream(t.known_hosts(), std::ios::trunc)
        << line_of(1, fingerprint_of(servers_[1]->dir() / "host_ed25519.pub")) << "\n";
    auto two = t.connect(hop(0, "j1b"));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "jump host: server not found");
    t.servers["j1b"] = hop(1);
    auto again = t.connect(hop(0, "j1b"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->jump_handles.size(), 1u);
    EXPECT_TRUE(again->first_seen_fingerprint);
}

TEST_F(SshChain, CyclesAndDepthAreRefusedBeforeAnyConnect) {
    t.servers["self"] = hop(0, "self");
    t.servers["a"] = hop(0, "b");
    t.servers["b"] = hop(1, "a");
    // A chain of 17 jump hosts: s1 -> s2 -> ... -> s17.
    for (int i = 1; i <= 17; ++i) t.servers[fmt::format("s{}", i)] = hop(0, i < 17 ? std::optional(fmt::format("s{}", i + 1)) : std::nullopt);
    // 17 hosts with the last one naming the first again: the cycle is found first.
    t.servers["c17"] = hop(0, "s1");
    auto cases = std::vector<std::pair<ConnectParams, std::string>>{
        {t.servers["self"], "jump host cycle detected (self)"},
        {t.servers["a"], "jump host cycle detected (b)"},
        {hop(0, "s1"), "jump host chain too deep"},
        {hop(0, ""), "jump host: server not found"},
    };
    for (auto& [params, expected] : cases) {
        auto r = t.connect(params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected);
    }
    EXPECT_FALSE(fs::exists(t.known_hosts())); // nothing was connected
}

TEST_F(SshChain, ChangedHostKeysNameTheHopWhoseKeyChanged) {
    // A stored key that differs from what the jump host presents.
    const std::string stale = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    std::ofstream(t.known_hosts()) << line_of(1, stale) << "\n";
    t.servers["j1"] = hop(1);
    auto r = t.connect(hop(0, "j1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 {}", servers_[1]->port(),
                                     fingerprint_of(servers_[1]->dir() / "host_ed25519.pub")));
    EXPECT_EQ(read_file(t.known_hosts()), line_of(1, stale) + "\n"); // unchanged

    // Through a known jump host to a target whose key changed.
    std::ofstream(t.known_hosts(), std::ios::trunc) << line_of(0, stale) << "\n";
    auto target = t.connect(hop(0, "j1"));
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 {}", servers_[0]->port(),
                                          fingerprint_of(servers_[0]->dir() / "host_ed25519.pub")));
}

TEST_F(SshChain, ServerTextCannotForgeTheChangedKeyTag) {
    // A peer whose greeting carries the tag: the library copies it into its error text.
    std::uint16_t port = 0;
    const int fd = listen_loopback(port);
    std::thread peer([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        const std::string hello = "SSH-1.5-HOST_KEY_CHANGED:victim:22:ssh-ed25519 SHA256:x\r\n";
        (void)!::write(c, hello.data(), hello.size());
        char buf[512];
        while (::read(c, buf, sizeof buf) > 0) {}
        ::close(c);
    });
    ConnectParams p = hop(0);
    p.port = port;
    auto r = t.connect(p);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    peer.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("connect failed: ")) << r.error();
    EXPECT_EQ(r.error().find("HOST_KEY_CHANGED"), std::string::npos) << r.error();
}

TEST_F(SshChain, ASilentPortTimesOutTheHopAndAStalledChainTheWholeConnect) {
    set_time_limit_override("ssh_hop_connect=300");
    SilentPort silent;
    ConnectParams direct = hop(0);
    direct.port = silent.port;
    auto r = t.connect(direct);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "connect timed out (15s)");

    // Behind a jump host the silent hop has no limit of its own; the whole connect's applies.
    set_time_limit_override("ssh_hop_connect=15000");
    set_time_limit_override("ssh_connect=3000");
    t.servers["j1"] = hop(1);
    ConnectParams behind = direct;
    behind.jumpServerId = "j1";
    auto stalled = t.connect(behind);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "connection timed out (60s)");
    set_time_limit_override("ssh_hop_connect=15000");
    set_time_limit_override("ssh_connect=60000");
}

// Keepalives every 200 ms: a server that stops answering them is reported, one that answers again
// is reported back and keeps the connection, and one that stays silent ends it after the fourth
// interval without an answer. (An idle connection to a stopped server would otherwise stay open.)
TEST_F(SshChain, UnansweredKeepalivesAreToldAndEndTheConnection) {
    set_time_limit_override("ssh_keepalive=200");
    SshdFixture& server = *servers_[0];
    struct Resume {
        SshdFixture& s;
        ~Resume() { s.signal_connections(SIGCONT); }
    } resume{server};
    auto c = t.connect(hop(0));
    ASSERT_TRUE(c) << c.error();
    // What the connection said last: the loop thread may call after a failed assertion returns.
    struct Told {
        std::mutex mutex;
        std::optional<bool> answering;
    };
    auto told = std::make_shared<Told>();
    c->handle->on_answering([told](bool answering) {
        std::lock_guard lock(told->mutex);
        told->answering = answering;
    });
    const auto last_is = [&](bool want) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard lock(told->mutex);
                if (told->answering == want) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // A keepalive answered late while the connection was made (a loaded machine) leaves it told
    // silent before the listener came: traffic now tells it answering again, so the stop below
    // is a change it reports.
    ASSERT_TRUE(banner_through(t, *c->handle, servers_[1]->port()).starts_with("SSH-2.0-OpenSSH"));
    server.signal_connections(SIGSTOP);
    ASSERT_TRUE(last_is(false)) << "a stopped server is reported";
    server.signal_connections(SIGCONT);
    ASSERT_TRUE(last_is(true)) << "a server that answers again is reported back";
    EXPECT_TRUE(c->handle->alive());
    EXPECT_TRUE(banner_through(t, *c->handle, servers_[1]->port()).starts_with("SSH-2.0-OpenSSH"));

    server.signal_connections(SIGSTOP);
    for (int i = 0; i < 3000 && c->handle->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(c->handle->alive()) << "a server that never answers keeps the connection";
    EXPECT_TRUE(last_is(false));
    set_time_limit_override("ssh_keepalive=30000");
}

TEST_F(SshChain, FailuresThroughATunnelKeepTheirTexts) {
    t.servers["j1"] = hop(1);
    ConnectParams closed = hop(0, "j1");
    closed.port = free_port(); // nothing listens: the jump host refuses the channel
    auto r = t.connect(closed);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fmt::format("jump tunnel to 127.0.0.1:{} failed: ", closed.port))) << r.error();

    // Wrong credentials on the target come through without a prefix.
    ConnectParams wrong = hop(0, "j1");
    wrong.keyPath = (*keys_ / "missing").string();
    auto denied = t.connect(wrong);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().starts_with("failed to load key ")) << denied.error();
}

} // namespace
} // namespace ql::test
