#pragma once
// Named events with JSON payloads, from the back-end to every window.
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/runtime.h"

namespace ql {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Thread-safe, never waits; events reach the UI in the order of their emit calls.
    virtual void emit(std::string_view name, Json payload) = 0;

    // A session's output pump waits for these before it reads more, so a flood stays in the shell
    // or the SSH window while the pages are behind. A sink without pages always has room.
    // Suspends, never blocks: for a pump on the runtime.
    virtual Task<void> room() { co_return; }
    // Whether room() would return at once: a pump with room skips the wait and its race with the
    // session's end (two awaited operations and a timer per read).
    virtual bool has_room() const { return true; }
    // Blocks: only for a thread of a session's own.
    virtual void wait_for_room() {}
};

} // namespace ql
