#pragma once
// The loop-thread half of an SSH channel bridged to one end of a socketpair: the channel's data
// goes to the socket, the socket's bytes go to the channel as far as its window allows. What
// differs between bridges is the framing (a tunnel's raw bytes, a shell's frames), which a
// subclass supplies, and what its rounds do around these moves.
//
// Re-entry: ssh_channel_write may poll (a flush, a key re-exchange) and so run this socket's
// ready callback, or a channel callback, in the middle of a write. While a write is in progress
// the ready callback does nothing (the poll is level-triggered and reports the socket again), so
// the bytes being written are never touched.
//
// Threads: the loop thread of the channel's connection only, like the channel itself.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "ssh/ssh_connection.h"

namespace ql {

// A byte queue that consumes from the front without moving the rest each time.
class ByteQueue {
public:
    std::size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    const char* data() const { return buf_.data() + head_; }
    void consume(std::size_t n);
    std::string& tail() { return buf_; }
    void clear() {
        buf_.clear();
        head_ = 0;
    }

private:
    std::string buf_;
    std::size_t head_ = 0;
};

// The channel calls a bridge's moves make: libssh's own, or a test's channel.
struct ChannelCalls {
    int (*is_open)(ssh_channel);
    std::uint32_t (*window_size)(ssh_channel);
    int (*write)(ssh_channel, const void*, std::uint32_t);
    int (*poll)(ssh_channel, int is_stderr);
    int (*read_nonblocking)(ssh_channel, void*, std::uint32_t, int is_stderr);
};
extern const ChannelCalls kLibsshChannelCalls;

class ChannelBridge : public std::enable_shared_from_this<ChannelBridge> {
public:
    struct Caps {
        std::size_t to_socket;  // channel data waiting for the socket; beyond it libssh keeps it
        std::size_t to_channel; // socket bytes waiting for the window; beyond it the socket waits
    };
    // `eof_ends_socket`: the socket's read end (or a read failure) means its peer is gone, not
    // only that it has nothing more to send.
    ChannelBridge(Caps caps, bool eof_ends_socket, const ChannelCalls& calls = kLibsshChannelCalls)
        : caps_(caps), eof_ends_socket_(eof_ends_socket), calls_(&calls) {}
    virtual ~ChannelBridge() = default;
    ChannelBridge(const ChannelBridge&) = delete;
    ChannelBridge& operator=(const ChannelBridge&) = delete;

    LoopContext* ctx = nullptr; // set with the socket; may be null before
    ssh_channel channel = nullptr;
    Fd fd;                       // the socketpair's loop end, non-blocking
    ByteQueue to_socket;         // framed channel data
    ByteQueue to_channel;        // socket bytes for the channel
    bool held_back = true;       // libssh may hold channel data we have not taken yet
    bool socket_eof = false;     // the socket's peer sends no more
    bool socket_gone = false;    // the socket's peer is gone: nothing goes to it any more
    bool socket_full = false;    // the last send stopped at a full socket
    bool writing = false;        // inside the channel write

    // Registers the channel callbacks (data, eof, close) on `channel`.
    void attach_callbacks();
    // Removes the callbacks and frees the channel, closing it first (unless `keep_closed` and it
    // is closed already).
    void release_channel(bool keep_closed);
    // Stops watching the socket and closes it.
    void release_socket();

    // Channel data from libssh: the bytes taken; 0 holds them back in libssh (its window stays
    // shut) while to_socket is full. Data for a socket that is gone is taken and dropped.
    int take_channel_data(const void* data, std::uint32_t len, bool is_stderr);
    // Channel data libssh kept back while to_socket was full, in order, both streams.
    void drain_held();
    // Sends to_socket until it is empty or the socket is full; a failed send means socket_gone.
    void send_to_socket();
    // Reads the socket (until it would block, ends, or to_channel is full) into take_input.
    void read_socket();
    // Writes to_channel to the channel, never more than its window, so the write cannot wait
    // inside the poll. A call from inside a write returns at once.
    void write_to_channel();
    // Polls the socket for `events`; the ready callback reads, sends and writes as they allow.
    void watch_socket(short events);

protected:
    // The framing: channel data appended to to_socket as the socket's reader expects it.
    virtual void frame_output(std::string& out, std::string_view data, bool is_stderr) = 0;
    // The socket's bytes (split anywhere): channel input for to_channel, or control frames.
    virtual void take_input(std::string_view bytes) = 0;
    // Channel data was framed: send it now, or gather it.
    virtual void output_added() { send_to_socket(); }
    // What the ready callback sends with when the socket can take more.
    virtual void socket_writable() { send_to_socket(); }
    virtual void channel_eof() {}
    virtual void channel_closed() {}

private:
    void socket_ended();

    Caps caps_;
    bool eof_ends_socket_;
    const ChannelCalls* calls_;
    short watched_ = -1;
    ssh_channel_callbacks_struct callbacks_{};
};

} // namespace ql
