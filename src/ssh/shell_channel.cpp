#include "ssh/shell_channel.h"

#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>

#include "core/os_error.h"
#include "ssh/channel_bridge.h"
#include "ssh/peer_text.h"

namespace ql {
namespace {

constexpr std::size_t kOutCap = 512 * 1024; // frames waiting for the socket
constexpr std::size_t kInCap = 256 * 1024;  // session input waiting for the channel window
// Channel data arrives one SSH packet at a time, a few KiB each. Output that follows a sizeable
// send within kGatherTime waits (at most that long, or until kSendAt) and goes in one send, so a
// flood wakes the pump once per millisecond instead of once per packet. After a quiet spell or a
// small send (an echo) output goes at once.
constexpr std::size_t kSendAt = 256 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(1);
constexpr std::size_t kSmallSend = 1024;
constexpr int kSocketBuffer = 1 << 20;

// The loop-thread side of one shell channel: channel data framed for the output pump, the input
// loop's frames turned into channel data, window changes and the close.
struct ShellBridge final : ChannelBridge {
    ShellBridge() : ChannelBridge({kOutCap, kInCap}, /*eof_ends_socket=*/true) {}
    ShellFrameDecoder input{ShellFrameDecoder::Direction::ToLoop};
    bool eof_seen = false, close_seen = false;
    bool eof_framed = false, close_framed = false;
    bool closed = false, local_close_sent = false;
    std::chrono::steady_clock::time_point last_send_at{};
    std::size_t last_send_bytes = 0;

    ~ShellBridge() override { finish(); }

    void finish() {
        if (closed) return;
        closed = true;
        flush_out(); // gathered output goes before the end (as far as the socket takes it now)
        release_channel(/*keep_closed=*/true);
        release_socket();
    }

    void frame_output(std::string& out, std::string_view data, bool) override { append_shell_data(out, data); }
    void output_added() override {
        if (send_due()) flush_out();
        else if (ctx) ctx->poll_within(kGatherTime); // held: the loop comes back for it
    }
    void socket_writable() override { flush_out(); }
    void channel_eof() override { eof_seen = true; }
    void channel_closed() override { close_seen = true; }

    void take_input(std::string_view bytes) override {
        using Kind = ShellFrameEvent::Kind;
        input.feed(bytes, [this](const ShellFrameEvent& e) {
            switch (e.kind) {
            case Kind::Data:
                if (!local_close_sent) to_channel.tail().append(e.bytes);
                return true;
            case Kind::Resize:
                if (channel && !local_close_sent) ssh_channel_change_pty_size(channel, int(e.cols), int(e.rows));
                return true;
            case Kind::Close:
                if (channel && !local_close_sent && !ssh_channel_is_closed(channel)) ssh_channel_close(channel);
                local_close_sent = true;
                to_channel.clear();
                return true;
            default:
                socket_gone = true; // not our peer's framing: stop listening
                return false;
            }
        });
    }

    bool send_due() const {
        return to_socket.size() >= kSendAt || last_send_bytes < kSmallSend ||
               std::chrono::steady_clock::now() - last_send_at >= kGatherTime;
    }

    void flush_out() {
        if (to_socket.empty() || socket_gone || fd < 0) return;
        last_send_at = std::chrono::steady_clock::now();
        last_send_bytes = to_socket.size();
        send_to_socket();
        update_watch();
    }

    bool round() {
        if (closed) return false;
        drain_held();
        if (!held_back && eof_seen && !eof_framed) {
            append_shell_eof(to_socket.tail());
            eof_framed = true;
        }
        if (!held_back && close_seen && !close_framed) {
            append_shell_close(to_socket.tail());
            close_framed = true;
        }
        // The end goes at once; output waits for its gathering time.
        if (eof_framed || close_framed || send_due()) flush_out();
        write_to_channel();
        if (socket_gone || (close_framed && to_socket.empty())) {
            finish();
            return false;
        }
        if (!to_socket.empty() && !socket_full) {
            const auto left = kGatherTime - (std::chrono::steady_clock::now() - last_send_at);
            ctx->poll_within(std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        update_watch();
        return true;
    }

    void update_watch() {
        if (closed) return;
        short events = 0;
        if (to_channel.size() < kInCap) events |= POLLIN;
        if (socket_full && !to_socket.empty()) events |= POLLOUT;
        watch_socket(events);
    }
};

Result<ShellEnds> fail_os(std::shared_ptr<ShellBridge>& bridge, std::string_view what) {
    std::string why = last_os_error_text();
    bridge.reset();
    return err(std::string(what) + why);
}

} // namespace

Task<Result<ShellEnds>> open_shell_channel(SshConnection& conn, ShellRequest request) {
    struct Opening {
        std::shared_ptr<ShellBridge> bridge;
        int stage = 0;
    };
    auto opening = std::make_shared<Opening>();
    auto req = std::make_shared<ShellRequest>(std::move(request));
    // GCC 12 may destroy temporaries of a co_await expression twice: await locals only.
    std::function<std::optional<Result<ShellEnds>>(LoopContext&)> step = [opening, req](LoopContext& ctx)
        -> std::optional<Result<ShellEnds>> {
        ssh_session s = ctx.session();
        auto fail = [&](std::string_view what) -> Result<ShellEnds> {
            std::string why = peer_text(ssh_get_error(s));
            opening->bridge.reset(); // frees the channel
            return err(std::string(what) + why);
        };
        if (opening->stage == 0) {
            if (!opening->bridge) {
                ssh_channel channel = ssh_channel_new(s);
                if (!channel) return fail("open channel failed: ");
                auto b = std::make_shared<ShellBridge>();
                b->channel = channel;
                // Callbacks from the start, so an end that comes during the requests is seen.
                b->attach_callbacks();
                opening->bridge = std::move(b);
            }
            const int rc = ssh_channel_open_session(opening->bridge->channel);
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc != SSH_OK) return fail("open channel failed: ");
            opening->stage = 1;
        }
        ssh_channel channel = opening->bridge->channel;
        // A refused request leaves the channel open: the session goes on without it.
        auto refused_only = [&] { return ssh_is_connected(s) && ssh_channel_is_open(channel); };
        if (opening->stage == 1) {
            const int rc = ssh_channel_request_pty_size(channel, req->term.c_str(), int(req->cols), int(req->rows));
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc != SSH_OK && !refused_only()) return fail("request_pty failed: ");
            opening->stage = 2;
        }
        if (opening->stage == 2) {
            const int rc = ssh_channel_request_shell(channel);
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc != SSH_OK && !refused_only()) return fail("request_shell failed: ");
            opening->stage = 3;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
            return fail_os(opening->bridge, "open channel failed: ");
        for (int fd : pair) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        }
        const int write_fd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 0);
        if (write_fd < 0) {
            auto failed = fail_os(opening->bridge, "open channel failed: ");
            ::close(pair[0]);
            ::close(pair[1]);
            return failed;
        }
        auto bridge = std::move(opening->bridge);
        bridge->ctx = &ctx;
        bridge->fd = pair[0];
        bridge->round();
        ctx.every_round([bridge] { return bridge->round(); });
        return ShellEnds{pair[1], write_fd};
    };
    auto waiting = conn.poll_until<Result<ShellEnds>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("open channel failed: the connection has ended");
    co_return std::move(*outcome);
}

} // namespace ql
