#pragma once
// Named events with JSON payloads, from the back-end to every window.
#include <string>
#include <string_view>

#include "core/json.h"

namespace ql {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Thread-safe; events reach the UI in the order of their emit calls.
    virtual void emit(std::string_view name, Json payload) = 0;
};

} // namespace ql
