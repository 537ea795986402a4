/*
 * Paces a session's output by counting bytes emitted against bytes acknowledged. emitted() raises
 * the count and room() suspends a pump while held_ is set; acked() lowers the count, remeasures
 * the page's rate and wakes the waiters, and close() releases them for good. held_ switches on at
 * the high mark and off at the low one, so output does not flutter around a single limit.
 * OutputWindows maps session ids to shared windows under a lock of its own.
 */
#include "session/output_window.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>

namespace ql {

// high must not be zero, since low_now() divides by it.
OutputWindow::OutputWindow(std::size_t high, std::size_t low) : high_(high), low_(low), high_now_(high) {}

void OutputWindow::emitted(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Before the first acknowledgement the count goes on, so pacing starts from the true figure;
    // after a give-up, what went meanwhile is nobody's to acknowledge.
    if (given_up_) return;
    unacked_ += bytes;
    if (paced_ && unacked_ >= high_now_) held_ = true;
}

void OutputWindow::acked(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        ++acks_;
        if (given_up_) unacked_ = 0; // a pane shows the session again: pace it afresh
        paced_ = true;
        given_up_ = false;
        unacked_ -= std::min(bytes, unacked_);
        // Measured before the two tests below because it may move high_now_: a lowered mark can
        // hold output that fitted a moment ago.
        measure(bytes, unacked_ == 0);
        if (unacked_ >= high_now_) held_ = true;
        if (unacked_ <= low_now()) held_ = false;
    }
    wake();
}

void OutputWindow::measure(std::size_t bytes, bool dry) {
    const auto now = Clock::now();
    if (span_at_ == Clock::time_point{}) {
        span_at_ = now; // the first acknowledgement starts the clock
        return;
    }
    span_bytes_ += bytes;
    span_dry_ = span_dry_ || dry;
    const auto span = std::chrono::duration<double>(now - span_at_);
    if (span < kOutputRateSpan) return;
    const double sample = double(span_bytes_) / span.count();
    // A span in which the page ran dry shows what it was given, not what it can take: it may
    // raise the pace, never lower it.
    rate_ = span_dry_ ? std::max(rate_, sample) : rate_ > 0 ? (rate_ + sample) / 2 : sample;
    span_at_ = now;
    span_bytes_ = 0;
    span_dry_ = false;
    // At 2,000,000 bytes per second, 0.15 s gives a mark of 300,000, and low_now() follows to
    // 225,000.
    const auto ahead = static_cast<std::size_t>(rate_ * std::chrono::duration<double>(kOutputAhead).count());
    // The inner min keeps the clamp bounds in order when the ceiling is below the floor.
    high_now_ = std::clamp(ahead, std::min(kOutputFloor, high_), high_);
}

void OutputWindow::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake();
}

// Under the lock.
void OutputWindow::give_up() {
    paced_ = false;
    given_up_ = true;
    held_ = false;
    unacked_ = 0;
}

void OutputWindow::wake() {
    std::list<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        // The list is taken whole under the lock and the posting happens after it; the shared
        // pointer in each handler keeps its timer alive until the cancel has run.
        waiters.swap(waiters_);
    }
    // A timer is touched only on its own executor (the waiting pump's strand).
    for (auto& w : waiters) asio::post(w.timer->get_executor(), [t = w.timer] { t->cancel(); });
}

Task<void> OutputWindow::room() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        std::shared_ptr<asio::steady_timer> timer;
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            if (!must_wait()) co_return;
            // An acknowledgement can land just as the timer expires; comparing acks_ with this
            // value afterwards keeps that from counting as a stall.
            seen = acks_;
            timer = std::make_shared<asio::steady_timer>(ex, kOutputStall.get());
            waiters_.push_back({timer});
        }
        auto waiting = timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec] = co_await std::move(waiting);
        std::lock_guard lock(mutex_);
        waiters_.remove_if([&](const Waiter& w) { return w.timer == timer; });
        // No error means the full stall time ran out instead of a cancel; giving up clears held_,
        // so the next pass returns.
        if (!ec && acks_ == seen && must_wait()) give_up();
    }
}

std::size_t OutputWindow::unacked() const {
    std::lock_guard lock(mutex_);
    return unacked_;
}

bool OutputWindow::paced() const {
    std::lock_guard lock(mutex_);
    return paced_;
}

bool OutputWindow::behind() const {
    std::lock_guard lock(mutex_);
    return paced_ && unacked_ > low_now();
}

std::size_t OutputWindow::high_water() const {
    std::lock_guard lock(mutex_);
    return high_now_;
}

std::size_t OutputWindow::batch_limit() const {
    std::lock_guard lock(mutex_);
    if (!paced_ || unacked_ <= low_now()) return kMaxBatchBytes;
    // Half of the full 524,288-byte mark is 262,144, exactly kBehindBatchBytes.
    return std::clamp(high_now_ / 2, kMaxBatchBytes, kBehindBatchBytes);
}

std::shared_ptr<OutputWindow> OutputWindows::open(const std::string& session_id) {
    auto w = std::make_shared<OutputWindow>();
    std::lock_guard lock(mutex_);
    windows_[session_id] = w;
    return w;
}

void OutputWindows::close(const std::string& session_id) {
    std::shared_ptr<OutputWindow> w;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(session_id);
        if (it == windows_.end()) return;
        w = std::move(it->second);
        windows_.erase(it);
    }
    // Called after the map lock is released, with w keeping the window alive past its erasure.
    w->close();
}

void OutputWindows::ack(std::string_view session_id, std::size_t bytes) {
    // find() returns a shared owner, so a concurrent close() cannot destroy the window during
    // acked().
    if (auto w = find(session_id)) w->acked(bytes);
}

std::shared_ptr<OutputWindow> OutputWindows::find(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(session_id));
    return it == windows_.end() ? nullptr : it->second;
}

} // namespace ql
