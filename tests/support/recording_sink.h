#pragma once
// An EventSink that keeps every event, for tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/event_sink.h"

namespace ql {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view name, Json payload) override;

    std::vector<RecordedEvent> events() const;
    // Waits until some event satisfies pred; returns it, or nullopt after the time-out.
    std::optional<RecordedEvent> wait_for(const std::function<bool(const RecordedEvent&)>& pred,
                                          std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

} // namespace ql
