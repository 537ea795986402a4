// However a connect ends, and however its connection ends afterwards, its sockets close: the
// process holds no socket more than before and the servers serve no session more.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "ssh_test_env.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// A TCP port on 127.0.0.1 whose peer greets like a server and hangs up at once, in the middle of
// the handshake.
class HangUpPort {
public:
    HangUpPort() {
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                constexpr std::string_view greeting = "SSH-2.0-gone\r\n";
                (void)!::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~HangUpPort() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    int fd_ = listen_loopback(port_);
    std::thread thread_;
};

// The state letter of /proc/<pid>/stat ('T': stopped, 'Z': ended); '?' when the process is gone.
char process_state(int pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class ConnectionSockets : public ::testing::Test {
protected:
    fs::path keys = make_temp_dir("keys");
    fs::path client = make_key(keys, "id", "ed25519");
    fs::path stranger = make_key(keys, "stranger", "ed25519");
    SshdFixture jump, target;
    HangUpPort hang_up;
    SshTestEnv t;

    ConnectionSockets() {
        for (auto* s : {&jump, &target}) s->authorize(read_file(client.string() + ".pub"));
        t.servers["j"] = key_hop(jump, client);
    }
    ~ConnectionSockets() override { fs::remove_all(keys); }

    ConnectParams via_jump(const fs::path& key) {
        ConnectParams p = key_hop(target, key);
        p.jumpServerId = "j";
        return p;
    }
    bool no_server_sessions() const { return jump.sessions() == 0 && target.sessions() == 0; }
};

TEST_F(ConnectionSockets, EveryEndOfAConnectCloses) {
    // Learn both host keys first, so the cases below start from known hosts.
    ASSERT_TRUE(t.connect(via_jump(client)));
    ASSERT_TRUE(eventually([&] { return no_server_sessions(); }));
    const std::size_t before = open_sockets();

    ConnectParams changed_key = key_hop(target, client);
    changed_key.host = "localhost"; // a host text of its own, stored with another key below
    write_file(t.known_hosts(), read_file(t.known_hosts()) +
                                    fmt::format("localhost:{}:ssh-ed25519 SHA256:{}\n", target.port(), std::string(43, 'A')));
    ConnectParams gone = key_hop(target, client);
    gone.port = hang_up.port();

    struct Case {
        const char* what;
        ConnectParams params;
        bool signs_in;
    };
    const Case cases[] = {
        {"signed in, then released", key_hop(target, client), true},
        {"signed in through a jump host, then released", via_jump(client), true},
        {"key refused", key_hop(target, stranger), false},
        {"key refused through a jump host", via_jump(stranger), false},
        {"host key refused", changed_key, false},
        {"server gone in the handshake", gone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 5; ++round) {
            auto r = t.connect(c.params);
            ASSERT_EQ(bool(r), c.signs_in) << (r ? std::string("signed in") : r.error().text());
        }
        EXPECT_TRUE(eventually([&] { return open_sockets() == before; })) << open_sockets() << " sockets, " << before << " before";
        EXPECT_TRUE(eventually([&] { return no_server_sessions(); })) << jump.sessions() << " + " << target.sessions();
    }

    // The server goes away under a live connection (through the jump host), which ends on its own.
    auto live = t.connect(via_jump(client));
    ASSERT_TRUE(live) << live.error();
    // Each session is a monitor and its signed-in child, which holds the socket as well. The
    // monitor may fork that child just after the client is signed in: it is stopped first, so
    // its children are all there when they are listed (a child forked after the listing would
    // outlive its killed monitor and keep the session up).
    for (int monitor : child_pids(target.pid())) {
        ::kill(monitor, SIGSTOP);
        ASSERT_TRUE(eventually([&] { return std::string_view("TZ?").find(process_state(monitor)) != std::string_view::npos; }))
            << process_state(monitor); // stopped, or past forking anything
        for (int child : child_pids(monitor)) ::kill(child, SIGKILL);
        ::kill(monitor, SIGKILL);
    }
    EXPECT_TRUE(eventually([&] { return !live->handle->alive(); }));
    live = err("released");
    EXPECT_TRUE(eventually([&] { return open_sockets() == before; })) << open_sockets() << " sockets, " << before << " before";
    EXPECT_TRUE(eventually([&] { return no_server_sessions(); }));
}

} // namespace
} // namespace ql::test
