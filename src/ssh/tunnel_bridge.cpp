#include "ssh/tunnel_bridge.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "ssh/channel_bridge.h"

namespace ql {
namespace {

constexpr std::size_t kBridgeBuffer = 256 * 1024;

// Raw bytes both ways; the socket's end of file is passed on as the channel's, and back.
struct Bridge final : ChannelBridge {
    Bridge() : ChannelBridge({kBridgeBuffer, kBridgeBuffer}, /*eof_ends_socket=*/false) {}
    bool channel_eof_seen = false, eof_sent = false, shut_wr = false, closed = false;

    ~Bridge() override { close(); }

    void close() {
        if (closed) return;
        closed = true;
        release_channel(/*keep_closed=*/false);
        release_socket();
    }

    void frame_output(std::string& out, std::string_view data, bool is_stderr) override {
        if (!is_stderr) out.append(data);
    }
    void take_input(std::string_view bytes) override { to_channel.tail().append(bytes); }
    void channel_eof() override { channel_eof_seen = true; }
    void channel_closed() override { channel_eof_seen = true; }

    // One round: move bytes both ways, pass on end-of-file, update what the fd is polled for.
    bool round() {
        if (closed) return false;
        drain_held();
        send_to_socket();
        write_to_channel();
        // A socket that went away takes nothing more, and gives nothing more.
        const bool fd_eof = socket_eof || socket_gone;
        const bool channel_ended = channel_eof_seen || socket_gone;
        if (fd_eof && to_channel.empty() && !eof_sent && channel) {
            ssh_channel_send_eof(channel);
            eof_sent = true;
        }
        // The end of the channel's data counts only once libssh holds none of it back either
        // (the drain above stops when our buffer is full, and the send may empty it). The poll
        // may run callbacks that add to to_socket, so it goes first.
        const bool libssh_empty = !channel || ssh_channel_poll(channel, 0) <= 0;
        const bool drained = libssh_empty && to_socket.empty();
        if (channel_ended && drained && !shut_wr && fd.get() >= 0) {
            ::shutdown(fd.get(), SHUT_WR);
            shut_wr = true;
        }
        const bool channel_gone = !channel || ssh_channel_is_closed(channel);
        if ((eof_sent && shut_wr) || (channel_gone && drained)) {
            close();
            return false;
        }
        short events = 0;
        if (!fd_eof && to_channel.size() < kBridgeBuffer) events |= POLLIN;
        if (!to_socket.empty()) events |= POLLOUT;
        watch_socket(events);
        return true;
    }
};

} // namespace

Result<Fd> bridge_channel(LoopContext& ctx, ssh_channel channel) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::string why = std::strerror(errno);
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return err(why);
    }
    Fd far_end(pair[1]);
    auto bridge = std::make_shared<Bridge>();
    bridge->fd = Fd(pair[0]);
    ::fcntl(bridge->fd.get(), F_SETFL, ::fcntl(bridge->fd.get(), F_GETFL) | O_NONBLOCK);
    bridge->ctx = &ctx;
    bridge->channel = channel;
    bridge->attach_callbacks();
    bridge->round();
    ctx.every_round([bridge] { return bridge->round(); });
    return far_end;
}

} // namespace ql
