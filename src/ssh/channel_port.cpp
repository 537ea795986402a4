#include "ssh/channel_port.h"

#include "ssh/channel_bridge.h"
#include "ssh/tunnel_bridge.h"

namespace ql {
namespace {

// What the port keeps of the channel's data before its client starts, beyond which libssh keeps
// it (the window stays shut), and what it queues for the channel's window.
constexpr std::size_t kBeforeStart = 256 * 1024;
constexpr std::size_t kToChannel = 64u << 20;
const char kChannelClosed[] = "the channel closed";

struct Port final : ChannelBridge, ChannelPort {
    Port() : ChannelBridge({kBeforeStart, kToChannel}, /*eof_ends_socket=*/false) {}
    ~Port() override { release_channel(/*keep_closed=*/false); }

    Receiver receiver;
    bool started = false;
    bool ended = false;
    bool channel_eof_seen = false;
    std::atomic<bool> closing{false};
    std::string pending_subsystem; // a subsystem request whose answer has not come yet
    std::string handing;           // the bytes being handed over
    bool in_hand = false;

    void start(Receiver r) override {
        if (ended) return;
        receiver = std::move(r);
        started = true;
    }

    void write(std::string_view bytes) override {
        if (ended || closing) return;
        to_channel.tail().append(bytes);
        write_to_channel();
    }

    void close() override { closing = true; }

    // Data is held in to_socket (there is no socket) until the client has started.
    void frame_output(std::string& out, std::string_view data, bool is_stderr) override {
        if (!is_stderr) out.append(data);
    }
    void output_added() override { hand(); }
    void take_input(std::string_view) override {}
    void channel_eof() override { channel_eof_seen = true; }
    void channel_closed() override { channel_eof_seen = true; }

    void hand() {
        // What the receiver does may run the channel's callbacks, which add to the queue: the
        // bytes being handed are out of it (its buffer, not a copy), and what came meanwhile is
        // handed after them, by this call.
        if (in_hand) return;
        in_hand = true;
        while (started && !ended && !closing && !to_socket.empty()) {
            const std::size_t head = std::size_t(to_socket.data() - to_socket.tail().data());
            handing.clear();
            handing.swap(to_socket.tail());
            to_socket.clear();
            if (receiver.data) receiver.data(std::string_view(handing).substr(head));
        }
        in_hand = false;
    }

    void end() {
        if (ended) return;
        ended = true;
        release_channel(/*keep_closed=*/false);
        auto told = std::move(receiver.ended);
        receiver = {};
        if (told && !closing) told(kChannelClosed);
    }

    // One round: the subsystem's answer, held data, what waits for the window, and the end.
    bool round() {
        if (ended) return false;
        if (closing) {
            write_to_channel(); // what the client sent last (a handle's close) still goes
            end();
            return false;
        }
        if (!pending_subsystem.empty() && channel) {
            // Only looks at the answer: the request went out before the port started.
            const int rc = ssh_channel_request_subsystem(channel, pending_subsystem.c_str());
            if (rc == SSH_OK) pending_subsystem.clear();
            else if (rc == SSH_ERROR) channel_eof_seen = true; // refused: the end, once started
        }
        if (!started) return !ended;
        drain_held();
        hand();
        write_to_channel();
        // The end counts once libssh holds none of the data back either (the poll may run the
        // data callback, so it goes first).
        const bool libssh_empty = !channel || ssh_channel_poll(channel, 0) <= 0;
        hand();
        const bool gone = channel_eof_seen || !channel || ssh_channel_is_closed(channel);
        if (gone && libssh_empty && to_socket.empty()) {
            end();
            return false;
        }
        return true;
    }
};

} // namespace

Result<std::shared_ptr<ChannelPort>> port_channel(LoopContext& ctx, ssh_channel channel, std::string pending_subsystem) {
    auto port = std::make_shared<Port>();
    port->ctx = &ctx;
    port->channel = channel;
    port->pending_subsystem = std::move(pending_subsystem);
    if (!channel) port->channel_eof_seen = true; // an ended port: its client sees the end at once
    else port->attach_callbacks();
    ctx.every_round([port] { return port->round(); });
    ctx.at_end([weak = std::weak_ptr<Port>(port)] {
        if (auto p = weak.lock()) p->end();
    });
    return std::shared_ptr<ChannelPort>(port);
}

} // namespace ql
