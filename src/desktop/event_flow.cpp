/*
 * Keeps producers of page events from outrunning the pages. EventFlow, guarded by its mutex, adds
 * the bytes posted but not yet arrived to the fullest queue among the windows that hold, and
 * room() suspends a producer until that sum is below the bound. Each WindowQueue, which has no
 * lock of its own, keeps events in pending_, hands them out in batches whose sizes stay in sent_
 * until delivered(), and reports its total to the flow. A page goes through page_loading and
 * page_ready before batches may leave, and watch() marks one that makes no progress.
 */
#include "desktop/event_flow.h"

#include <algorithm>

#include "core/base64.h"

namespace ql {

// `text` is `[name, {…}]`: the bytes go in as the payload's last key.
void PageEvent::append_script(std::string& out) const {
    if (!has_bytes) {
        out += text;
        return;
    }
    std::string_view head(text);
    head.remove_suffix(2); // "}]"
    out += head;
    // A payload that already has keys needs a comma: {"id":1} becomes {"id":1,"b64":"…"}, while {}
    // becomes {"b64":"…"}.
    if (head.back() != '{') out += ',';
    out += "\"b64\":\"";
    base64_encode_append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
    out += "\"}]";
}

void PageEvent::append_header(std::string& out) const {
    if (!has_bytes) {
        out += text;
        return;
    }
    // With 5 bytes, ["out",{"id":1}] becomes ["out",{"id":1},5]; the length tells where this
    // event's part of the blob ends.
    std::string_view head(text);
    head.remove_suffix(1); // "]"
    out += head;
    out += ',';
    out += std::to_string(bytes.size());
    out += ']';
}

void EventFlow::posted(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_transit_ += bytes;
}

void EventFlow::arrived(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    // Capped, because the unsigned total would wrap round below zero.
    in_transit_ -= std::min(bytes, in_transit_);
    wake_if_room(lock);
}

unsigned EventFlow::add_window() {
    std::lock_guard lock(mutex_);
    windows_[next_window_] = Entry{};
    return next_window_++;
}

void EventFlow::report(unsigned window, std::size_t queued, bool holds) {
    std::unique_lock lock(mutex_);
    auto it = windows_.find(window);
    // A report for a window already removed must not bring its entry back.
    if (it == windows_.end()) return;
    it->second = Entry{queued, holds};
    wake_if_room(lock);
}

void EventFlow::remove_window(unsigned window) {
    std::unique_lock lock(mutex_);
    windows_.erase(window);
    wake_if_room(lock);
}

bool EventFlow::room_now() const {
    if (closed_) return true;
    std::size_t fullest = 0;
    // The fullest queue counts, not the sum: with 10 in transit, a holding queue of 50, another of
    // 80 that does not hold and a bound of 100, 60 is compared and there is room.
    for (const auto& [id, w] : windows_)
        if (w.holds) fullest = std::max(fullest, w.queued);
    return in_transit_ + fullest < bound_;
}

bool EventFlow::has_room() const {
    std::lock_guard lock(mutex_);
    return room_now();
}

// Every waiter goes on once: each reads one more round, so a window's queue may pass its bound
// by one batch per waiting session, and no session waits behind another.
void EventFlow::wake_if_room(std::unique_lock<std::mutex>& lock) {
    if (waiters_.empty() || !room_now()) return;
    // Taken out under the lock but resumed after it is released. The lock may thus be open on
    // return, so callers make this their last step.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    lock.unlock();
    for (auto& w : waiters) w.resume();
}

Task<void> EventFlow::room() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            // Resumed on its own executor (the pump's strand), never inside the caller of report.
            auto resume = [h] {
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h]() mutable { std::move(*h)(); });
            };
            std::unique_lock lock(mutex_);
            // Checked and registered under one lock, so room that appears in between cannot be
            // missed.
            if (room_now()) {
                lock.unlock();
                resume();
                return;
            }
            const std::uint64_t id = next_waiter_++;
            waiters_.push_back({id, std::move(resume)});
            if (slot.is_connected()) {
                slot.assign([this, id](asio::cancellation_type) {
                    std::function<void()> cancelled;
                    {
                        std::lock_guard lock(mutex_);
                        // Waking and cancelling both take the waiter out under the mutex, so its
                        // handler completes once, whichever comes first.
                        auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == id; });
                        if (it == waiters_.end()) return; // already resumed
                        cancelled = std::move(it->resume);
                        waiters_.erase(it);
                    }
                    // A cancelled wait ends like a granted one, as the void() signature carries no
                    // error.
                    cancelled();
                });
            }
        },
        asio::use_awaitable);
}

void EventFlow::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    wake_if_room(lock);
}

std::size_t EventFlow::queued() const {
    std::lock_guard lock(mutex_);
    // Unlike room_now, this sums every window, holding or not.
    std::size_t total = in_transit_;
    for (const auto& [id, w] : windows_) total += w.queued;
    return total;
}

WindowQueue::WindowQueue(EventFlow& flow) : flow_(flow), id_(flow.add_window()) {}

WindowQueue::~WindowQueue() { flow_.remove_window(id_); }

void WindowQueue::report() { flow_.report(id_, queued_, holds()); }

void WindowQueue::page_loading() {
    // What waits is for the new document; what was on its way went to the old one.
    for (std::size_t bytes : sent_) queued_ -= bytes;
    sent_.clear();
    listeners_.clear();
    // While ready_ is false no batch leaves, and offer queues events without asking for a
    // listener, since the new page has had no chance to listen yet.
    ready_ = stalled_ = gone_ = false;
    report();
}

void WindowQueue::page_ready() {
    ready_ = true;
    stalled_ = false;
    // Restarted so that loading time does not count as a stall.
    progress_at_ = Clock::now();
    report();
}

void WindowQueue::drop_all() {
    pending_.clear();
    sent_.clear();
    queued_ = 0;
}

void WindowQueue::page_gone() {
    ready_ = false;
    // Only page_loading lifts this; until then offer refuses events, and page_ready alone does not
    // make sending possible.
    gone_ = true;
    drop_all();
    report();
}

void WindowQueue::closed() {
    closed_ = true;
    drop_all();
    report();
}

void WindowQueue::listen(std::string_view name, bool on) {
    auto it = listeners_.find(name);
    if (it == listeners_.end()) it = listeners_.emplace(std::string(name), 0).first;
    // A count, so that one of two listeners leaving keeps the name at 1; a surplus removal stops
    // at 0.
    it->second = std::max(0, it->second + (on ? 1 : -1));
}

int WindowQueue::listeners(std::string_view name) const {
    auto it = listeners_.find(name);
    return it == listeners_.end() ? 0 : it->second;
}

bool WindowQueue::offer(std::string_view name, std::shared_ptr<const PageEvent> event) {
    if (gone_ || closed_) return false;
    // A name the page never listened to since it loaded would be dropped by the page anyway. (A
    // name keeps counting after its last listener went: one may come again at once, and an
    // event queued in between must not be lost.)
    if (ready_ && !listeners_.contains(name)) return false;
    // With a bound of 100 and 90 queued, an event of 10 still fits and one of 20 is dropped. Other
    // events are queued past the bound.
    if (!holds() && name == kDroppableEvent && queued_ + event->size() > flow_.window_bound()) {
        ++dropped_events_;
        dropped_bytes_ += event->size();
        return false;
    }
    // The clock starts with the first waiting event; otherwise watch() could call a page stalled
    // right after a long idle time.
    if (pending_.empty() && sent_.empty()) progress_at_ = Clock::now();
    queued_ += event->size();
    pending_.push_back(std::move(event));
    report();
    return true;
}

bool WindowQueue::offer(std::string_view name, std::shared_ptr<const std::string> text) {
    auto event = std::make_shared<PageEvent>();
    event->text = *text;
    return offer(name, std::move(event));
}

bool WindowQueue::can_send() const {
    return ready_ && !gone_ && !closed_ && int(sent_.size()) < kBatchesInFlight && !pending_.empty();
}

// Call only when can_send() is true: with nothing pending it would still add an empty batch to
// sent_.
template <class Add> void WindowQueue::take(Add&& add) {
    std::size_t bytes = 0;
    while (!pending_.empty() && add(*pending_.front(), bytes == 0)) {
        bytes += pending_.front()->size();
        pending_.pop_front();
    }
    // queued_ stays as it is, since bytes in flight count until delivered() confirms them.
    sent_.push_back(bytes);
    progress_at_ = Clock::now();
}

void WindowQueue::take_batch(std::string& out, std::size_t limit) {
    std::size_t length = 0;
    take([&](const PageEvent& e, bool first) {
        // The 1 is the comma: at length 60 and limit 100, an event of 39 must wait. The first
        // event goes whatever its size, or one above the limit would block the queue.
        if (!first && length + 1 + e.script_size() >= limit) return false;
        if (!first) out += ',', ++length;
        e.append_script(out);
        length += e.script_size();
        return true;
    });
}

void WindowQueue::take_bytes_batch(std::string& header, std::string& blob, std::size_t limit) {
    std::size_t length = 0;
    take([&](const PageEvent& e, bool first) {
        if (!first && length + 1 + e.size() >= limit) return false;
        if (!first) header += ',', ++length;
        e.append_header(header);
        // Appended in the same order as the headers, which carry only lengths.
        blob += e.bytes;
        length += e.size();
        return true;
    });
}

void WindowQueue::delivered() {
    // A confirmation with nothing in flight, such as a late one after a reload, is ignored.
    // Otherwise the oldest batch is the one confirmed.
    if (sent_.empty()) return;
    queued_ -= sent_.front();
    sent_.pop_front();
    stalled_ = false;
    progress_at_ = Clock::now();
    report();
}

void WindowQueue::watch(Clock::time_point now) {
    const bool waiting = !pending_.empty() || !sent_.empty();
    // A stall is reported once; delivered, page_ready or page_loading clears the mark.
    if (stalled_ || !waiting || now - progress_at_ < kStalledPage) return;
    stalled_ = true;
    report();
}

} // namespace ql
