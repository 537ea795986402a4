#include "ssh/shell_channel.h"

#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/socket.h>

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

} // namespace

// The loop-thread side of one shell channel: channel data framed for the output pump, the
// session's input turned into channel data, window changes and the close.
struct ShellBridge final : ChannelBridge {
    ShellBridge() : ChannelBridge({kOutCap, kInCap}, /*eof_ends_socket=*/true) {}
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

    // The session only reads its end: anything it writes there is not our peer's.
    void take_input(std::string_view) override { socket_gone = true; }

    // The session's data, once the channel's input buffer has room (nullopt: not yet); false once
    // the channel has gone. After the close it is dropped.
    std::optional<bool> take_data(std::string_view bytes) {
        if (closed) return false;
        if (local_close_sent) return true;
        if (to_channel.size() >= kInCap) return std::nullopt;
        to_channel.tail().append(bytes);
        write_to_channel();
        update_watch();
        return true;
    }
    void resize(std::uint32_t cols, std::uint32_t rows) {
        if (channel && !closed && !local_close_sent) ssh_channel_change_pty_size(channel, int(cols), int(rows));
    }
    void close_input() {
        if (channel && !closed && !local_close_sent && !ssh_channel_is_closed(channel)) ssh_channel_close(channel);
        local_close_sent = true;
        to_channel.clear();
    }

    bool send_due() const {
        return to_socket.size() >= kSendAt || last_send_bytes < kSmallSend ||
               std::chrono::steady_clock::now() - last_send_at >= kGatherTime;
    }

    void flush_out() {
        if (to_socket.empty() || socket_gone || fd.get() < 0) return;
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

    // The socket is read only to see the session's end go.
    void update_watch() {
        if (closed) return;
        short events = 0;
        if (to_channel.size() < kInCap) events |= POLLIN;
        if (socket_full && !to_socket.empty()) events |= POLLOUT;
        watch_socket(events);
    }
};

namespace {

Result<ShellEnds> fail_os(std::shared_ptr<ShellBridge>& bridge, std::string_view what) {
    std::string why = last_os_error_text();
    bridge.reset();
    return err(std::string(what) + why);
}

} // namespace

ShellInput::ShellInput(std::weak_ptr<SshConnection> connection, std::weak_ptr<ShellBridge> bridge)
    : connection_(std::move(connection)), bridge_(std::move(bridge)) {}

Task<std::optional<bool>> ShellInput::on_loop(std::function<std::optional<bool>(ShellBridge&)> step) {
    auto conn = connection_.lock();
    if (!conn) co_return std::nullopt;
    std::function<std::optional<bool>(LoopContext&)> job = [bridge = bridge_, step = std::move(step)](LoopContext&)
        -> std::optional<bool> {
        auto b = bridge.lock();
        if (!b) return false;
        return step(*b);
    };
    // Deaf to an abort of the input loop: a job given up halfway would abandon the connection,
    // which other sessions may share. It ends with the channel or the connection.
    auto running = conn->poll_until_done<bool>(std::move(job));
    conn.reset(); // the awaitable holds the loop, not the connection
    co_return co_await std::move(running);
}

Task<bool> ShellInput::write(SessionInput input) {
    if (auto* data = std::get_if<SessionInput::Data>(&input.kind)) {
        std::function<std::optional<bool>(ShellBridge&)> step = [bytes = std::move(data->bytes)](ShellBridge& b) {
            return b.take_data(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        auto sending = on_loop(std::move(step));
        const auto sent = co_await std::move(sending);
        co_return sent.value_or(false);
    }
    if (auto* size = std::get_if<SessionInput::Resize>(&input.kind)) {
        std::function<std::optional<bool>(ShellBridge&)> step = [cols = size->cols, rows = size->rows](ShellBridge& b) {
            b.resize(cols, rows);
            return std::optional<bool>(true);
        };
        auto resizing = on_loop(std::move(step));
        co_await std::move(resizing);
        co_return true;
    }
    signal_->raise();
    std::function<std::optional<bool>(ShellBridge&)> step = [](ShellBridge& b) {
        b.close_input();
        return std::optional<bool>(true);
    };
    auto closing = on_loop(std::move(step));
    co_await std::move(closing);
    co_return false;
}

Task<Result<ShellEnds>> open_shell_channel(std::shared_ptr<SshConnection> conn, ShellRequest request) {
    struct Opening {
        std::shared_ptr<ShellBridge> bridge;
        int stage = 0;
    };
    auto opening = std::make_shared<Opening>();
    auto req = std::make_shared<ShellRequest>(std::move(request));
    // GCC 12 may destroy temporaries of a co_await expression twice: await locals only.
    std::weak_ptr<SshConnection> weak_conn = conn;
    std::function<std::optional<Result<ShellEnds>>(LoopContext&)> step = [opening, req, weak_conn](LoopContext& ctx)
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
        Fd loop_end(pair[0]), session_end(pair[1]);
        for (int fd : pair) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        }
        auto bridge = std::move(opening->bridge);
        bridge->ctx = &ctx;
        bridge->fd = std::move(loop_end);
        bridge->round();
        ctx.every_round([bridge] { return bridge->round(); });
        return ShellEnds{std::move(session_end), std::make_shared<ShellInput>(weak_conn, bridge)};
    };
    auto waiting = conn->poll_until<Result<ShellEnds>>(std::move(step));
    auto outcome = co_await std::move(waiting);
    if (!outcome) co_return err("open channel failed: the connection has ended");
    co_return std::move(*outcome);
}

} // namespace ql
