#pragma once
// The session engine, one for local shells and SSH sessions alike: a session's output pump
// batches what its source reads into "ssh-data" events, paced by the pane's acknowledgements and
// the pages' room, and reports the session's end; its input loop carries SessionInput messages to
// the transport. Both are tasks on the runtime; nothing here blocks a thread.
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/runtime.h"
#include "session/output_window.h"
#include "session/session_input.h"
#include "session/session_source.h"

namespace ql {

class SessionManager;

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

// Reads `source` (run it on a strand) and hands each batch to `flush` by `rules`, until the
// output ends or `signal` (when given) is raised. Returns the reason: the source's ("eof",
// "closed"), or "disconnected" after the signal. What is still pending at the end is flushed
// before it returns. With a window, nothing more is read while it is full: the output waits in
// the shell or the SSH window. With a sink, nothing more is read either until its pages have room.
Task<std::string_view> pump_output(OutputSource& source, BatchRules rules, std::shared_ptr<SessionCloseSignal> signal,
                                   OutputBatch::Flush flush, std::shared_ptr<OutputWindow> window = nullptr,
                                   EventSink* pages = nullptr);

// A session's output pump: pumps into "ssh-data" events until the session ends, then (in this
// order) closes its output window, runs `ending` (what the transport stops first), emits
// "ssh-closed" and removes the session from the SessionManager. Run it on a strand.
Task<void> session_output_pump(EventSink& events, SessionManager& sessions, std::string session_id,
                               std::shared_ptr<OutputSource> source, BatchRules rules,
                               std::shared_ptr<SessionCloseSignal> signal, std::function<void()> ending = {});

// A session's input loop: each message to `target` in arrival order, until the target takes no
// more, every SessionHandle of the channel is gone, or the task is aborted; then the target's
// input_ended().
Task<void> session_input_loop(SessionInputReceiver input, std::shared_ptr<InputTarget> target);

} // namespace ql
