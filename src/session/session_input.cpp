/*
 * Carries SessionInput messages from any number of senders to one receiver through a mutex-guarded
 * queue that both halves share. A send appends and wakes a parked recv; the last handle to go
 * wakes it too. Wakers take the waiter out under the lock and call it after unlocking. The waiter
 * only posts, and the resumed recv loops round to look at the queue again.
 */
#include "session/session_input.h"

#include <deque>
#include <functional>
#include <mutex>

namespace ql {
namespace detail {

struct SessionChannelState : std::enable_shared_from_this<SessionChannelState> {
    std::mutex mutex;
    std::deque<SessionInput> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // The suspended recv, resumed (posted to its own executor) by a send or the last handle.
    std::function<void(std::error_code)> waiter;
    // Numbers each wait, so a late cancellation of wait 1 leaves the handler of wait 2 alone.
    std::uint64_t waiter_id = 0;

    // Emptying the slot on the way out lets just one of a send, the last release and a
    // cancellation complete a given wait.
    std::function<void(std::error_code)> take_waiter() { return std::exchange(waiter, nullptr); }
};

} // namespace detail

using detail::SessionChannelState;

SessionHandle::SessionHandle(std::shared_ptr<SessionChannelState> state) : state_(std::move(state)) {
    if (state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
}

SessionHandle::SessionHandle(const SessionHandle& other) : SessionHandle(other.state_) {}

// The count passes along with the pointer: senders stays unchanged, and the emptied source
// releases nothing.
SessionHandle::SessionHandle(SessionHandle&& other) noexcept : state_(std::move(other.state_)) {}

// The by-value parameter raises the count before release() lowers it, so copy-assigning a sole
// handle to itself counts 1, 2, 1 and the channel stays open.
SessionHandle& SessionHandle::operator=(SessionHandle other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
}

SessionHandle::~SessionHandle() { release(); }

void SessionHandle::release() {
    if (!state_) return;
    std::function<void(std::error_code)> wake;
    {
        std::lock_guard lock(state_->mutex);
        // With two handles, the first release goes from 2 to 1 and wakes nobody; the second
        // reaches 0 and lets a parked recv return nullopt.
        if (--state_->senders == 0) wake = state_->take_waiter();
    }
    state_.reset();
    if (wake) wake({});
}

bool SessionHandle::send(SessionInput input) const {
    if (!state_) return false;
    std::function<void(std::error_code)> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(input));
        wake = state_->take_waiter();
    }
    if (wake) wake({});
    return true;
}

SessionInputReceiver::SessionInputReceiver(std::shared_ptr<SessionChannelState> state) : state_(std::move(state)) {}

SessionInputReceiver::~SessionInputReceiver() {
    if (!state_) return;
    // Declared before the lock, so leftover messages are destroyed after the mutex is released.
    std::deque<SessionInput> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
    state_->waiter = nullptr;
}

std::optional<SessionInput> SessionInputReceiver::try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    SessionInput next = std::move(state_->queue.front());
    state_->queue.pop_front();
    return next;
}

Task<std::optional<SessionInput>> SessionInputReceiver::recv() {
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->queue.empty()) {
                SessionInput next = std::move(state_->queue.front());
                state_->queue.pop_front();
                co_return next;
            }
            if (state_->senders == 0) co_return std::nullopt;
        }
        // Wait for a send or the last handle; a message may have come meanwhile, so the
        // initiation looks again under the lock before it parks the handler.
        // The initiation captures only a plain pointer (the receiver outlives its own recv).
        auto park = [state = state_.get()](auto handler) {
            using Handler = decltype(handler);
            // std::function needs a copyable callable, while the handler may be move-only, hence
            // the shared pointer.
            auto shared = std::make_shared<Handler>(std::move(handler));
            // Completion always runs on the handler's own executor, which is also where
            // its cancellation slot may be touched.
            auto resume = [shared](std::error_code ec) {
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, [shared, ec]() mutable {
                    auto slot = asio::get_associated_cancellation_slot(*shared);
                    if (slot.is_connected()) slot.clear();
                    std::move(*shared)(ec);
                });
            };
            auto ready = [&] { return !state->queue.empty() || state->senders == 0; };
            std::uint64_t id;
            {
                std::lock_guard lock(state->mutex);
                if (ready()) {
                    // Fine under the lock, since resume posts the handler and never runs it
                    // inline.
                    resume({});
                    return;
                }
                id = ++state->waiter_id;
            }
            auto slot = asio::get_associated_cancellation_slot(*shared);
            if (slot.is_connected()) {
                // Holds the state weakly, so a cancellation that comes after the channel has gone
                // does nothing.
                slot.assign([weak = state->weak_from_this(), id](asio::cancellation_type) {
                    auto s = weak.lock();
                    if (!s) return;
                    std::function<void(std::error_code)> wake;
                    {
                        std::lock_guard lock(s->mutex);
                        if (s->waiter && s->waiter_id == id) wake = s->take_waiter();
                    }
                    if (wake) wake(asio::error::operation_aborted);
                });
            }
            std::lock_guard lock(state->mutex);
            // A send between the two locked sections found no waiter to wake; without this second
            // look its message would stay queued while recv slept.
            if (ready()) {
                resume({});
                return;
            }
            state->waiter = resume;
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(std::move(park),
                                                                                          asio::use_awaitable);
    }
}

std::pair<SessionHandle, SessionInputReceiver> make_session_channel() {
    auto state = std::make_shared<SessionChannelState>();
    return {SessionHandle(state), SessionInputReceiver(state)};
}

} // namespace ql
