/*
 * Stores emitted events under a mutex and wakes waiting tests.
 */
#include "support/recording_sink.h"

namespace ql {

void RecordingSink::emit(std::string_view name, Json payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::move(payload)});
    }
    changed_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Scans from the oldest event, so one recorded earlier is returned at once. pred runs with the
// mutex held and must not call back into this sink.
std::optional<RecordedEvent> RecordingSink::wait_for(const std::function<bool(const RecordedEvent&)>& pred,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& e : events_)
            if (pred(e)) { found = e; return true; }
        return false;
    });
    return found;
}

} // namespace ql
