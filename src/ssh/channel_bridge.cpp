/*
 * Moves bytes both ways between a libssh channel and a socket through two capped queues. Channel
 * data comes by callback or is fetched by drain_held, is framed by the subclass into to_socket and
 * leaves through send_to_socket; socket bytes go to the subclass's take_input, and what it queues
 * in to_channel is written as the window allows. A full queue stops its source instead of dropping
 * data, while socket_gone makes channel data be discarded so the channel keeps flowing.
 */
#include "ssh/channel_bridge.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ql {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint32_t kWriteChunk = 32768;

} // namespace

void ByteQueue::consume(std::size_t n) {
    head_ += n;
    if (head_ == buf_.size()) {
        buf_.clear();
        head_ = 0;
    } else if (head_ > 256 * 1024 && head_ * 2 > buf_.size()) {
        // The unread rest moves only when it is smaller than the consumed part: with 320 KiB
        // consumed of 600 KiB, 280 KiB move. Moving it on each call would make many small sends
        // from a long queue slow.
        buf_.erase(0, head_);
        head_ = 0;
    }
}

const ChannelCalls kLibsshChannelCalls{ssh_channel_is_open, ssh_channel_window_size, ssh_channel_write,
                                       ssh_channel_poll, ssh_channel_read_nonblocking};

void ChannelBridge::attach_callbacks() {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                                          void* self) {
        return static_cast<ChannelBridge*>(self)->take_channel_data(data, len, is_stderr != 0);
    };
    callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
        static_cast<ChannelBridge*>(self)->channel_eof();
    };
    callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
        static_cast<ChannelBridge*>(self)->channel_closed();
    };
    ssh_callbacks_init(&callbacks_);
    ssh_add_channel_callbacks(channel, &callbacks_);
}

void ChannelBridge::release_channel(bool keep_closed) {
    if (!channel) return;
    // Callbacks go first, so closing or freeing the channel cannot call back into the bridge.
    ssh_remove_channel_callbacks(channel, &callbacks_);
    if (!keep_closed || !ssh_channel_is_closed(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
    channel = nullptr;
}

void ChannelBridge::release_socket() {
    if (fd.get() < 0) return;
    // Unwatch while the descriptor is still open: once closed, its number may be reused for
    // another file.
    if (ctx) ctx->unwatch(fd.get());
    fd.close();
}

int ChannelBridge::take_channel_data(const void* data, std::uint32_t len, bool is_stderr) {
    if (ctx) QL_CHECK_ON_LOOP(*ctx);
    if (socket_gone) return int(len);
    // Tested before the append, so one piece can carry the queue past the cap. held_back makes
    // drain_held fetch what is refused here.
    if (to_socket.size() >= caps_.to_socket) {
        held_back = true;
        return 0;
    }
    frame_output(to_socket.tail(), std::string_view(static_cast<const char*>(data), len), is_stderr);
    output_added();
    return int(len);
}

void ChannelBridge::drain_held() {
    if (!held_back || !channel) return;
    char buf[kReadChunk];
    bool more = false;
    // Ordinary output first, then stderr. If the first fills the queue, stderr is not polled and
    // more stays true for the next call. Nothing is sent here; that is left to the caller.
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
        while (to_socket.size() < caps_.to_socket) {
            const int avail = calls_->poll(channel, is_stderr);
            if (avail <= 0) break;
            const int n = calls_->read_nonblocking(channel, buf, std::uint32_t(std::min<int>(avail, sizeof buf)), is_stderr);
            if (n <= 0) break;
            if (!socket_gone) frame_output(to_socket.tail(), std::string_view(buf, std::size_t(n)), is_stderr != 0);
        }
        if (to_socket.size() >= caps_.to_socket) more = true;
    }
    held_back = more;
}

void ChannelBridge::send_to_socket() {
    if (to_socket.empty() || socket_gone || fd.get() < 0) return;
    socket_full = false;
    while (!to_socket.empty()) {
        const ssize_t n = ::send(fd.get(), to_socket.data(), to_socket.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) to_socket.consume(std::size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            socket_full = true; // POLLOUT sends the rest
            break;
        } else {
            socket_gone = true;
            to_socket.clear();
        }
    }
}

void ChannelBridge::socket_ended() {
    // Without eof_ends_socket_ this is only a half-close: channel data still goes to the socket.
    socket_eof = true;
    if (eof_ends_socket_) socket_gone = true;
}

void ChannelBridge::read_socket() {
    char buf[kReadChunk];
    while (!socket_eof && !socket_gone && fd.get() >= 0 && to_channel.size() < caps_.to_channel) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) take_input(std::string_view(buf, std::size_t(n)));
        else if (n == 0) socket_ended();
        else if (errno == EINTR) continue;
        else if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        else socket_ended();
    }
}

void ChannelBridge::write_to_channel() {
    if (ctx) QL_CHECK_ON_LOOP(*ctx);
    if (writing) return;
    writing = true;
    while (!to_channel.empty() && channel && calls_->is_open(channel)) {
        const std::uint32_t room = calls_->window_size(channel);
        if (room == 0) break;
        // With 100000 bytes queued and a window of 50000, the passes write 32768, then 17232 if
        // both are taken whole; the other 50000 wait for a later call.
        const auto n = std::uint32_t(std::min<std::size_t>({to_channel.size(), room, kWriteChunk}));
        const int w = calls_->write(channel, to_channel.data(), n);
        if (w <= 0) break;
        to_channel.consume(std::size_t(w));
    }
    writing = false;
}

void ChannelBridge::watch_socket(short events) {
    if (!ctx || fd.get() < 0 || events == watched_) return;
    watched_ = events;
    // A weak reference, so the watch does not keep the bridge alive; the lock holds it for one
    // callback.
    auto self = weak_from_this();
    ctx->watch(fd.get(), events, [self](short revents) {
        auto b = self.lock();
        if (!b || b->fd.get() < 0 || b->writing) return; // level-triggered: reported again
        if (revents & (POLLIN | POLLHUP | POLLERR)) b->read_socket();
        if (revents & POLLOUT) b->socket_writable();
        b->write_to_channel();
    });
}

} // namespace ql
