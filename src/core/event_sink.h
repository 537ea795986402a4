#pragma once
// Named events with JSON payloads, from the back-end to every window.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/json.h"
#include "core/runtime.h"

namespace ql {

// Adds `bytes` to an event's payload as base64 text under "b64", after its own keys.
inline void put_base64(Json& payload, std::span<const std::uint8_t> bytes) {
    std::string b64;
    b64.reserve((bytes.size() + 2) / 3 * 4);
    base64_encode_append(bytes, b64);
    payload["b64"] = std::move(b64);
}

class EventSink {
public:
    virtual ~EventSink() = default;
    // Thread-safe, never waits; events reach the UI in the order of their emit calls.
    virtual void emit(std::string_view name, Json payload) = 0;
    // An event whose payload also carries bytes: as base64 text under "b64", after the payload's
    // own keys, for a sink that takes JSON only. A sink that can hand bytes on as they are (the
    // desktop's pages) takes them so; events of both kinds keep one order.
    virtual void emit_bytes(std::string_view name, Json payload, std::span<const std::uint8_t> bytes) {
        put_base64(payload, bytes);
        emit(name, std::move(payload));
    }

    // A session's output pump waits for these before it reads more, so a flood stays in the shell
    // or the SSH window while the pages are behind. A sink without pages always has room.
    // Suspends, never blocks: the pumps run on the runtime.
    virtual Task<void> room() { co_return; }
    // Whether room() would return at once: a pump with room skips the wait and its race with the
    // session's end (two awaited operations and a timer per read).
    virtual bool has_room() const { return true; }
};

} // namespace ql
