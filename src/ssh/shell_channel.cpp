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
#include "core/u32_le.h"
#include "ssh/peer_text.h"

namespace ql {
namespace {

constexpr std::size_t kOutCap = 512 * 1024; // frames waiting for the socket
constexpr std::size_t kInCap = 256 * 1024;  // session input waiting for the channel window
constexpr std::size_t kReadChunk = 64 * 1024;
// Channel data arrives one SSH packet at a time, a few KiB each. Output that follows a sizeable
// send within kGatherTime waits (at most that long, or until kSendAt) and goes in one send, so a
// flood wakes the pump once per millisecond instead of once per packet. After a quiet spell or a
// small send (an echo) output goes at once.
constexpr std::size_t kSendAt = 256 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(1);
constexpr std::size_t kSmallSend = 1024;
constexpr int kSocketBuffer = 1 << 20;

// A byte queue that consumes from the front without moving the rest each time.
class ByteQueue {
public:
    std::size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    const char* data() const { return buf_.data() + head_; }
    void consume(std::size_t n) {
        head_ += n;
        if (head_ == buf_.size()) {
            buf_.clear();
            head_ = 0;
        } else if (head_ > 256 * 1024 && head_ * 2 > buf_.size()) {
            buf_.erase(0, head_);
            head_ = 0;
        }
    }
    std::string& tail() { return buf_; }
    void clear() {
        buf_.clear();
        head_ = 0;
    }

private:
    std::string buf_;
    std::size_t head_ = 0;
};

// The loop-thread side of one shell channel.
struct ShellBridge : std::enable_shared_from_this<ShellBridge> {
    LoopContext* ctx = nullptr;
    ssh_channel channel = nullptr;
    int fd = -1;
    ByteQueue out;            // frames to the session
    std::string in;           // bytes from the session, possibly a partial frame
    ByteQueue to_channel;     // session data waiting for window space
    bool held_back = true;    // libssh may hold channel data we have not taken yet
    bool eof_seen = false, close_seen = false;
    bool eof_framed = false, close_framed = false;
    bool peer_gone = false, closed = false, local_close_sent = false;
    short watched = -1;
    std::chrono::steady_clock::time_point last_send_at{};
    std::size_t last_send_bytes = 0;
    bool blocked = false; // the socket was full at the last send
    // Inside ssh_channel_write: libssh may poll (a flush, a key re-exchange) and run our fd's
    // callback in the middle of it; that callback must not touch the bytes being written.
    bool writing = false;
    ssh_channel_callbacks_struct callbacks{};

    ~ShellBridge() { finish(); }

    void finish() {
        if (closed) return;
        closed = true;
        flush_out(); // gathered output goes before the end (as far as the socket takes it now)
        if (channel) {
            ssh_remove_channel_callbacks(channel, &callbacks);
            if (!ssh_channel_is_closed(channel)) ssh_channel_close(channel);
            ssh_channel_free(channel);
            channel = nullptr;
        }
        if (fd >= 0) {
            if (ctx) ctx->unwatch(fd);
            ::close(fd);
            fd = -1;
        }
    }

    void frame_data(const char* data, std::size_t len) {
        std::string& t = out.tail();
        t.push_back(char(ShellFrame::Data));
        append_u32_le(t, std::uint32_t(len));
        t.append(data, len);
    }

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* userdata) {
        auto* b = static_cast<ShellBridge*>(userdata);
        if (b->closed || b->peer_gone) return int(len);
        if (b->out.size() >= kOutCap) {
            b->held_back = true; // libssh keeps it; its window stays shut until we read it
            return 0;
        }
        b->frame_data(static_cast<const char*>(data), len);
        if (b->send_due()) b->flush_out();
        else if (b->ctx) b->ctx->poll_within(kGatherTime); // held: the loop comes back for it
        return int(len);
    }
    static void on_eof(ssh_session, ssh_channel, void* userdata) { static_cast<ShellBridge*>(userdata)->eof_seen = true; }
    static void on_close(ssh_session, ssh_channel, void* userdata) {
        static_cast<ShellBridge*>(userdata)->close_seen = true;
    }

    bool send_due() const {
        return out.size() >= kSendAt || last_send_bytes < kSmallSend ||
               std::chrono::steady_clock::now() - last_send_at >= kGatherTime;
    }

    void flush_out() {
        if (out.empty() || peer_gone || fd < 0) return;
        last_send_at = std::chrono::steady_clock::now();
        last_send_bytes = out.size();
        blocked = false;
        while (!out.empty() && !peer_gone && fd >= 0) {
            ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) out.consume(std::size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked = true; // POLLOUT sends the rest
                break;
            } else {
                peer_gone = true;
                out.clear();
            }
        }
        update_watch();
    }

    // Channel data libssh kept while our queue was full, in order, both streams.
    void drain_held() {
        if (!held_back || !channel) return;
        char buf[kReadChunk];
        bool more = false;
        for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
            while (out.size() < kOutCap) {
                int avail = ssh_channel_poll(channel, is_stderr);
                if (avail <= 0) break;
                int n = ssh_channel_read_nonblocking(channel, buf, std::uint32_t(std::min<int>(avail, sizeof buf)), is_stderr);
                if (n <= 0) break;
                frame_data(buf, std::size_t(n));
            }
            if (out.size() >= kOutCap) more = true;
        }
        held_back = more;
    }

    void read_in() {
        char buf[kReadChunk];
        while (!peer_gone && to_channel.size() < kInCap) {
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, std::size_t(n));
                parse_in();
            } else if (n == 0) {
                peer_gone = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                peer_gone = true;
            }
        }
    }

    void parse_in() {
        std::size_t pos = 0;
        while (pos < in.size()) {
            const auto type = ShellInputFrame(std::uint8_t(in[pos]));
            if (type == ShellInputFrame::Data) {
                if (in.size() - pos < 5) break;
                const std::uint32_t len = read_u32_le(in.data() + pos + 1);
                if (in.size() - pos - 5 < len) break;
                if (!local_close_sent) to_channel.tail().append(in, pos + 5, len);
                pos += 5 + len;
            } else if (type == ShellInputFrame::Resize) {
                if (in.size() - pos < 9) break;
                const std::uint32_t cols = read_u32_le(in.data() + pos + 1), rows = read_u32_le(in.data() + pos + 5);
                if (channel && !local_close_sent) ssh_channel_change_pty_size(channel, int(cols), int(rows));
                pos += 9;
            } else if (type == ShellInputFrame::Close) {
                pos += 1;
                if (channel && !local_close_sent && !ssh_channel_is_closed(channel)) ssh_channel_close(channel);
                local_close_sent = true;
                to_channel.clear();
            } else {
                peer_gone = true; // not our peer's framing: stop listening
                break;
            }
        }
        in.erase(0, pos);
    }

    void flush_to_channel() {
        if (writing) return;
        writing = true;
        while (!to_channel.empty() && channel && ssh_channel_is_open(channel)) {
            // Never more than the window, so the write cannot wait inside the poll.
            std::uint32_t room = ssh_channel_window_size(channel);
            if (room == 0) break;
            std::size_t n = std::min<std::size_t>({to_channel.size(), room, 32768});
            int w = ssh_channel_write(channel, to_channel.data(), std::uint32_t(n));
            if (w <= 0) break;
            to_channel.consume(std::size_t(w));
        }
        writing = false;
    }

    bool round() {
        if (closed) return false;
        drain_held();
        if (!held_back && eof_seen && !eof_framed) {
            out.tail().push_back(char(ShellFrame::Eof));
            eof_framed = true;
        }
        if (!held_back && close_seen && !close_framed) {
            out.tail().push_back(char(ShellFrame::Close));
            close_framed = true;
        }
        // The end goes at once; output waits for its gathering time.
        if (eof_framed || close_framed || send_due()) flush_out();
        flush_to_channel();
        if (peer_gone || (close_framed && out.empty())) {
            finish();
            return false;
        }
        if (!out.empty() && !blocked) {
            const auto left = kGatherTime - (std::chrono::steady_clock::now() - last_send_at);
            ctx->poll_within(std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        update_watch();
        return true;
    }

    void update_watch() {
        if (!ctx || fd < 0 || closed) return;
        short events = 0;
        if (to_channel.size() < kInCap) events |= POLLIN;
        if (blocked && !out.empty()) events |= POLLOUT;
        if (events == watched) return;
        watched = events;
        auto self = weak_from_this();
        ctx->watch(fd, events, [self](short revents) {
            auto b = self.lock();
            if (!b || b->closed || b->writing) return; // level-triggered: reported again
            if (revents & (POLLIN | POLLHUP | POLLERR)) b->read_in();
            if (revents & POLLOUT) b->flush_out();
            b->flush_to_channel();
        });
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
                b->callbacks.userdata = b.get();
                b->callbacks.channel_data_function = &ShellBridge::on_data;
                b->callbacks.channel_eof_function = &ShellBridge::on_eof;
                b->callbacks.channel_close_function = &ShellBridge::on_close;
                ssh_callbacks_init(&b->callbacks);
                ssh_add_channel_callbacks(channel, &b->callbacks);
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
