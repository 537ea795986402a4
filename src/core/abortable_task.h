#pragma once
// A task started on its own strand with a handle that can abort it from any thread. Aborting
// delivers a terminal cancellation to whatever the task awaits at that moment (or next); the task
// then unwinds and releases what it holds. Aborting a task that has ended does nothing; letting
// the handle go does not stop the task.
#include <atomic>
#include <memory>

#include "core/runtime.h"

namespace ql {

class AbortHandle {
public:
    AbortHandle() = default;

    void abort() const {
        if (!state_) return;
        asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
    }
    bool finished() const { return !state_ || state_->finished.load(); }

    template <class Executor>
    static AbortHandle spawn(const Executor& ex, Task<void> task) {
        AbortHandle h;
        h.state_ = std::make_shared<State>(asio::make_strand(asio::any_io_executor(ex)));
        asio::co_spawn(h.state_->strand, std::move(task),
                       asio::bind_cancellation_slot(h.state_->signal.slot(),
                                                    [s = h.state_](std::exception_ptr) { s->finished = true; }));
        return h;
    }

private:
    struct State {
        explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
        asio::strand<asio::any_io_executor> strand;
        asio::cancellation_signal signal;
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<State> state_;
};

} // namespace ql
