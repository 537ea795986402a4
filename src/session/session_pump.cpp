#include "session/session_pump.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>

#include "session/session_events.h"
#include "session/session_manager.h"

namespace ql {

using Clock = std::chrono::steady_clock;

OutputBatch::OutputBatch(BatchRules rules, Flush flush) : rules_(rules), flush_(std::move(flush)) {
    pending_.reserve(2 * kMaxBatchBytes);
    first_byte_at_ = Clock::now();
}

void OutputBatch::add(std::span<const std::uint8_t> bytes, bool first, bool last) {
    if (first && pending_.empty()) first_byte_at_ = Clock::now();
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (!last) return;
    if (pending_.size() >= limit_) {
        flush();
        return;
    }
    if (!pending_.empty() && Clock::now() - first_byte_at_ >= rules_.age) flush();
}

void OutputBatch::flush() {
    if (pending_.empty()) return;
    flush_(pending_);
    pending_.clear();
}

Clock::time_point OutputBatch::due(Clock::time_point last_read) const {
    const auto quiet = last_read + rules_.idle;
    return rules_.age_alone ? std::min(quiet, first_byte_at_ + rules_.age) : quiet;
}

Task<std::string_view> pump_output(OutputSource& source, BatchRules rules, std::shared_ptr<SessionCloseSignal> signal,
                                   OutputBatch::Flush flush, std::shared_ptr<OutputWindow> window, EventSink* pages) {
    // Everything below runs on the caller's executor, a strand: the reads, the flush timer's
    // handler and the close-signal waiter never run at once. No read is ever abandoned, so no
    // bytes are dropped between two waits.
    auto ex = co_await asio::this_coro::executor;
    struct State {
        State(BatchRules rules, OutputBatch::Flush f, const asio::any_io_executor& ex)
            : batch(rules, std::move(f)), woken(ex, asio::steady_timer::time_point::max()), timer(ex) {}
        OutputBatch batch;
        asio::steady_timer woken; // cancelled when the session is to end: stops a wait for room
        bool ended = false;
        bool disconnect = false;
        // The timed flush runs from the last read: the timer is armed once and, woken early,
        // waits out the rest, so a fast stream does not re-arm it (a timer update and a
        // cancelled handler) on every read.
        asio::steady_timer timer;
        bool timer_armed = false;
        Clock::time_point last_read_at;

        static void wait_due(const std::shared_ptr<State>& self, Clock::duration delay) {
            self->timer_armed = true;
            self->timer.expires_after(delay);
            self->timer.async_wait([self](asio::error_code e) {
                self->timer_armed = false;
                if (e || self->ended || !self->batch.has_pending()) return;
                const auto now = Clock::now();
                const auto due = self->batch.due(self->last_read_at);
                if (now >= due) self->batch.flush();
                else wait_due(self, due - now);
            });
        }
    };
    auto state = std::make_shared<State>(rules, std::move(flush), ex);

    if (signal) {
        asio::co_spawn(
            ex,
            [](std::shared_ptr<SessionCloseSignal> signal, std::shared_ptr<State> state, OutputSource* source,
               std::shared_ptr<OutputWindow> window) -> Task<void> {
                auto waiting = signal->wait();
                const bool raised = co_await std::move(waiting);
                // Once the pump has ended its source may be gone: only the state is looked at.
                if (!raised || state->ended) co_return;
                state->disconnect = true;
                source->cancel_read();
                state->woken.cancel();
                if (window) window->close(); // a pump waiting for room ends too
            }(signal, state, &source, window),
            asio::detached);
    }

    std::string_view reason = kReasonClosed;
    for (;;) {
        if (window) {
            // Suspended, not blocking: the runtime's threads go on with everything else.
            co_await window->room();
            if (state->disconnect) {
                reason = kReasonDisconnected;
                break;
            }
            state->batch.set_limit(window->batch_limit());
        }
        if (pages && !pages->has_room()) {
            // The pages' room, or the session's end, whichever comes first.
            using namespace asio::experimental::awaitable_operators;
            auto room = pages->room();
            auto ending = state->woken.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            co_await (std::move(room) || std::move(ending));
            if (state->disconnect) {
                reason = kReasonDisconnected;
                break;
            }
        }
        auto reading = source.read(state->batch);
        auto end = co_await std::move(reading);
        state->last_read_at = Clock::now();
        if (end) {
            // The output's end may overtake the disconnect that caused it.
            reason = state->disconnect ? kReasonDisconnected : *end;
            break;
        }
        if (state->disconnect) {
            reason = kReasonDisconnected;
            break;
        }
        // Any read restarts the quiet spell.
        if (state->batch.has_pending() && !state->timer_armed)
            State::wait_due(state, state->batch.due(state->last_read_at) - state->last_read_at);
    }
    state->ended = true;
    state->timer.cancel();
    if (signal) signal->cancel();
    state->batch.flush();
    co_return reason;
}

Task<void> session_output_pump(EventSink& events, SessionManager& sessions, std::string session_id,
                               std::shared_ptr<OutputSource> source, BatchRules rules,
                               std::shared_ptr<SessionCloseSignal> signal, std::function<void()> ending) {
    auto window = sessions.output_windows().open(session_id);
    OutputBatch::Flush flush = [&events, &session_id, window](std::span<const std::uint8_t> bytes) {
        emit_ssh_data(events, session_id, bytes);
        window->emitted(bytes.size());
    };
    auto pump = pump_output(*source, rules, std::move(signal), std::move(flush), window, &events);
    const std::string_view reason = co_await std::move(pump);
    sessions.output_windows().close(session_id);
    if (ending) ending();
    emit_ssh_closed(events, session_id, reason);
    sessions.remove(session_id);
}

Task<void> session_input_loop(SessionInputReceiver input, std::shared_ptr<InputTarget> target) {
    for (;;) {
        try {
            auto receiving = input.recv();
            std::optional<SessionInput> next = co_await std::move(receiving);
            if (!next) break;
            auto writing = target->write(std::move(*next));
            if (!co_await std::move(writing)) break;
        } catch (...) {
            break; // aborted
        }
    }
    // An abort ends the loop, never the transport's last step.
    co_await asio::this_coro::reset_cancellation_state();
    auto ending = target->input_ended();
    co_await std::move(ending);
}

} // namespace ql
