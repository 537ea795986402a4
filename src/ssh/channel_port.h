#pragma once
// A subsystem channel whose bytes are handed over on its connection's loop thread, to a client
// that runs there too (on the connection's LoopExecutor): no socketpair and no other thread
// between the channel and the client, so a request and its reply cost no thread hand-off.
//
// Threads: start and write on the loop thread only; close from any thread. Once the loop has
// ended (the client then runs on the executor's fallback) every call does nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ql {

class ChannelPort {
public:
    struct Receiver {
        // The channel's data as it arrives, split anywhere. Called from inside the connection's
        // poll: it may queue work and write, but not wait.
        std::function<void(std::string_view bytes)> data;
        // Once, after the last data: "the channel closed" (the server ended it, refused the
        // subsystem, or the connection ended).
        std::function<void(std::string why)> ended;
    };
    virtual ~ChannelPort() = default;
    // Starts handing over; what arrived before is handed in the next round.
    virtual void start(Receiver receiver) = 0;
    // Queues bytes for the channel; they go out as far as its window allows, the rest in the
    // rounds after.
    virtual void write(std::string_view bytes) = 0;
    // Closes the channel in the next round, after what was written; nothing more is handed over.
    virtual void close() = 0;
};

} // namespace ql
