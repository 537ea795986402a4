// The channel bridge's moves between a channel and a real socketpair, with a channel whose write
// re-enters the bridge the way libssh's poll does, and a socket peer that goes away midway.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ssh/channel_bridge.h"

namespace ql::test {
namespace {

// The loop, run by the test: it keeps the socket's ready callback so the test can fire it.
struct TestLoop final : LoopContext {
    std::function<void(short)> ready;
    short events = 0;
    void check_on_loop(const char*) const override {}
    ssh_session session() override { return nullptr; }
    void watch(int, short e, std::function<void(short)> on_ready) override {
        events = e;
        ready = std::move(on_ready);
    }
    void unwatch(int) override { ready = nullptr; }
    void every_round(std::function<bool()>) override {}
    void poll_within(std::chrono::milliseconds) override {}
    void add_abort_fd(int) override {}
    void remove_abort_fd(int) override {}
    bool abandoned() const override { return false; }
    void at_end(std::function<void()>) override {}
};

// The channel: its window, what was written to it, what libssh holds for us, and what happens
// inside a write (libssh polls there, and the poll may run our callbacks).
struct TestChannel {
    std::uint32_t window = 1 << 20;
    std::string written;
    std::string held;
    std::function<void()> inside_write;
    bool over_window = false;
};

TestChannel& of(ssh_channel c) { return *reinterpret_cast<TestChannel*>(c); }

const ChannelCalls kTestChannel{
    [](ssh_channel) { return 1; },
    [](ssh_channel c) { return of(c).window; },
    [](ssh_channel c, const void* data, std::uint32_t len) {
        auto& ch = of(c);
        if (len > ch.window) ch.over_window = true;
        if (ch.inside_write) ch.inside_write();
        ch.written.append(static_cast<const char*>(data), len); // read after the poll, as libssh may
        ch.window -= std::min(len, ch.window);
        return int(len);
    },
    [](ssh_channel c, int is_stderr) { return is_stderr ? 0 : int(of(c).held.size()); },
    [](ssh_channel c, void* out, std::uint32_t count, int is_stderr) {
        auto& ch = of(c);
        if (is_stderr) return 0;
        const std::size_t n = std::min<std::size_t>(count, ch.held.size());
        ch.held.copy(static_cast<char*>(out), n);
        ch.held.erase(0, n);
        return int(n);
    },
};

// Raw bytes both ways, as a tunnel's.
struct RawBridge final : ChannelBridge {
    RawBridge(Caps caps, bool eof_ends_socket) : ChannelBridge(caps, eof_ends_socket, kTestChannel) {}
    void frame_output(std::string& out, std::string_view data, bool) override { out.append(data); }
    void take_input(std::string_view bytes) override { to_channel.tail().append(bytes); }
};

struct Rig {
    TestLoop loop;
    TestChannel channel;
    std::shared_ptr<RawBridge> bridge;
    int peer = -1;

    explicit Rig(ChannelBridge::Caps caps, bool eof_ends_socket = false, int socket_buffer = 0) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
        if (socket_buffer) {
            for (int fd : pair) {
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer);
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socket_buffer, sizeof socket_buffer);
            }
        }
        peer = pair[1];
        bridge = std::make_shared<RawBridge>(caps, eof_ends_socket);
        bridge->ctx = &loop;
        bridge->channel = reinterpret_cast<ssh_channel>(&channel);
        bridge->fd = Fd(pair[0]);
        bridge->watch_socket(POLLIN);
    }
    ~Rig() {
        bridge->release_socket();
        if (peer >= 0) ::close(peer);
    }
    void peer_sends(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            bytes.remove_prefix(std::size_t(n));
        }
    }
    std::string peer_reads() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, std::size_t(n));
        return got;
    }
};

std::string counting(std::size_t n, std::size_t from = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((from + i) * 7 % 251);
    return s;
}

// Socket bytes that arrive while a write is inside libssh's poll wait for the next ready call:
// the write that was re-entered still writes its own bytes once, in order, within the window.
TEST(ChannelBridge, AWriteReEnteredByTheSocketCallbackKeepsItsBytes) {
    Rig rig({256 * 1024, 256 * 1024});
    const std::string first = counting(200 * 1024), second = counting(100 * 1024, first.size());
    rig.channel.window = 100000;
    int reentered = 0;
    rig.channel.inside_write = [&] {
        if (reentered++ == 0) rig.peer_sends(second); // more input, and a growing buffer if read now
        rig.loop.ready(POLLIN | POLLOUT);
    };
    rig.peer_sends(first);
    rig.loop.ready(POLLIN);
    EXPECT_FALSE(rig.channel.over_window);
    EXPECT_EQ(rig.channel.written.size(), 100000u) << "the window, no more";
    EXPECT_TRUE(rig.channel.written == first.substr(0, 100000));

    rig.channel.window = 1 << 30;
    for (int i = 0; i < 20 && rig.channel.written.size() < first.size() + second.size(); ++i) rig.loop.ready(POLLIN);
    EXPECT_FALSE(rig.channel.over_window);
    EXPECT_EQ(rig.channel.written.size(), first.size() + second.size());
    EXPECT_TRUE(rig.channel.written == first + second);
    EXPECT_GT(reentered, 3);
}

// The session side goes away while its socket is full: what was queued for it is dropped, and
// from then on channel data is taken and dropped too (held data as well), so the SSH window
// does not stay shut on a reader that will never come back.
TEST(ChannelBridge, ASocketPeerGoneMidwayDropsItsDataAndKeepsTakingTheChannels) {
    Rig rig({64 * 1024, 64 * 1024}, false, 8192);
    const std::string chunk = counting(16 * 1024);
    int taken = 0;
    while (rig.bridge->take_channel_data(chunk.data(), std::uint32_t(chunk.size()), false) > 0) ASSERT_LT(++taken, 1000);
    EXPECT_TRUE(rig.bridge->held_back);
    EXPECT_TRUE(rig.bridge->socket_full);
    const std::string arrived = rig.peer_reads(); // the reader takes a part, then goes
    EXPECT_FALSE(arrived.empty());
    for (std::size_t i = 0; i < arrived.size(); ++i) ASSERT_EQ(arrived[i], chunk[i % chunk.size()]) << i;
    ::close(std::exchange(rig.peer, -1));
    rig.channel.held = counting(40000);

    rig.loop.ready(POLLOUT);
    EXPECT_TRUE(rig.bridge->socket_gone);
    EXPECT_TRUE(rig.bridge->to_socket.empty());
    EXPECT_EQ(rig.bridge->take_channel_data(chunk.data(), std::uint32_t(chunk.size()), false), int(chunk.size()));
    rig.bridge->drain_held();
    EXPECT_TRUE(rig.channel.held.empty());
    EXPECT_FALSE(rig.bridge->held_back);
    EXPECT_TRUE(rig.bridge->to_socket.empty());
}

// A peer that only ends its sending: a tunnel's stream is half-closed and still delivers; a
// shell's peer is gone.
TEST(ChannelBridge, TheSocketsEndOfFileEndsItOnlyWhenAskedTo) {
    for (bool eof_ends_socket : {false, true}) {
        SCOPED_TRACE(eof_ends_socket);
        Rig rig({64 * 1024, 64 * 1024}, eof_ends_socket);
        rig.peer_sends("last words");
        ::shutdown(rig.peer, SHUT_WR);
        rig.loop.ready(POLLIN);
        EXPECT_EQ(rig.channel.written, "last words");
        EXPECT_TRUE(rig.bridge->socket_eof);
        EXPECT_EQ(rig.bridge->socket_gone, eof_ends_socket);
        EXPECT_EQ(rig.bridge->take_channel_data("reply", 5, false), 5);
        EXPECT_EQ(rig.peer_reads(), eof_ends_socket ? "" : "reply");
    }
}

} // namespace
} // namespace ql::test
