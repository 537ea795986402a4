#pragma once
// The input channel of one terminal session (SSH or local): an unbounded multi-producer channel
// of SessionInput. SessionHandle is its sending half (copyable; the channel closes when the last
// copy goes), SessionInputReceiver its one receiving half, awaited by the session's input loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/runtime.h"

namespace ql {

struct SessionInput {
    struct Data {
        std::vector<std::uint8_t> bytes;
    };
    struct Resize {
        std::uint32_t cols = 0;
        std::uint32_t rows = 0;
    };
    struct Close {};

    std::variant<Data, Resize, Close> kind;
};

namespace detail {
struct SessionChannelState;
}

class SessionHandle {
public:
    SessionHandle() = default; // a handle of no channel: every send fails
    explicit SessionHandle(std::shared_ptr<detail::SessionChannelState> state);
    SessionHandle(const SessionHandle& other);
    SessionHandle(SessionHandle&& other) noexcept;
    SessionHandle& operator=(SessionHandle other) noexcept;
    ~SessionHandle();

    // Never waits; false when the receiving half has gone.
    bool send(SessionInput input) const;

private:
    void release();
    std::shared_ptr<detail::SessionChannelState> state_;
};

class SessionInputReceiver {
public:
    explicit SessionInputReceiver(std::shared_ptr<detail::SessionChannelState> state);
    SessionInputReceiver(SessionInputReceiver&& other) noexcept = default;
    SessionInputReceiver& operator=(SessionInputReceiver&&) = delete;
    ~SessionInputReceiver(); // later sends fail

    // The next message; nullopt once every handle is gone and every message sent before was
    // taken. Cancellable (the awaiting task's cancellation ends it with operation_aborted).
    Task<std::optional<SessionInput>> recv();
    // Without waiting: a message if one is queued.
    std::optional<SessionInput> try_recv();

private:
    std::shared_ptr<detail::SessionChannelState> state_;
};

std::pair<SessionHandle, SessionInputReceiver> make_session_channel();

} // namespace ql
