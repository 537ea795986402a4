#pragma once
// The two tasks of an SSH terminal session. The output pump batches the shell channel's output
// into "ssh-data" events (at 65,536 bytes, when a message arrives 16 ms or more after the first
// pending byte, or after 5 ms without any channel message) and decides why the session ended;
// the input loop carries SessionInput messages to the channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mutex>

#include "core/abortable_task.h"
#include "core/event_sink.h"
#include "core/limits.h"
#include "core/runtime.h"
#include "session/output_window.h"
#include "session/session_events.h"

namespace ql {

inline const TimeLimit kSshIdleFlush{"ssh_idle_flush", std::chrono::milliseconds(5)};
inline const TimeLimit kSshBatchAge{"ssh_batch_age", std::chrono::milliseconds(16)};

// A one-shot wake-up shared by a session's input loop (which raises it on a close request) and
// its output pump (which then ends with "disconnected"). A raise nobody waits for stays pending.
class SessionCloseSignal {
public:
    void raise() { settle(true); }
    // Ends a wait in progress with false (the pump no longer listens).
    void cancel() { settle(false, /*keep=*/false); }

    // True once raised (at once when a raise is pending); false when cancelled.
    Task<bool> wait() {
        return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
            [this](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto deliver = [h](bool value) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, value]() mutable { std::move (*h)(value); });
                };
                std::unique_lock lock(mutex_);
                if (pending_) {
                    pending_ = false;
                    lock.unlock();
                    deliver(true);
                    return;
                }
                waiter_ = deliver;
            },
            asio::use_awaitable);
    }

private:
    void settle(bool value, bool keep = true) {
        std::function<void(bool)> w;
        {
            std::lock_guard lock(mutex_);
            if (waiter_) w = std::exchange(waiter_, nullptr);
            else if (keep) pending_ = true;
        }
        if (w) w(value);
    }

    std::mutex mutex_;
    bool pending_ = false;
    std::function<void(bool)> waiter_;
};

// Reads the shell channel's frames (run it on a strand) from `read_fd` (taken over) and hands each batch to `flush`,
// until the channel ends or the signal is raised. Returns the reason: "eof", "closed" or
// "disconnected". What is still pending at the end is flushed before it returns. With a window,
// nothing more is read while it is full: the loop's socket fills and the SSH window shuts. With
// a sink, nothing more is read either until its pages have room.
Task<std::string_view> pump_shell_output(int read_fd, std::shared_ptr<SessionCloseSignal> signal,
                                         std::function<void(std::span<const std::uint8_t>)> flush,
                                         std::shared_ptr<OutputWindow> window = nullptr, EventSink* pages = nullptr);

class SessionInputReceiver;
struct ChainConnection;
class SessionManager;

// The session's output pump: pumps until the session ends, then (in this order) aborts the input
// loop and every forward listener, emits "ssh-closed", removes the session from the
// SessionManager and lets its connection go. Run it on a strand (AbortHandle::spawn does).
Task<void> ssh_output_pump(EventSink& events, SessionManager& sessions, std::string session_id, std::shared_ptr<ChainConnection> connection, int read_fd,
                           std::shared_ptr<SessionCloseSignal> signal, AbortHandle input_loop,
                           std::vector<AbortHandle> forwards);

// The session's input loop: data as channel data, a resize as a window change, a close raises
// the signal and closes the channel. Ends on a close, a failed data write, or when every
// SessionHandle of the channel is gone.
Task<void> ssh_input_loop(int write_fd, SessionInputReceiver input, std::shared_ptr<SessionCloseSignal> signal);

} // namespace ql
