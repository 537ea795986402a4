#pragma once
// What one session engine runs on: a session's transport (a local shell's pty, an SSH shell
// channel) as an output source its pump reads and an input target its input loop writes, and the
// batch the pump gathers the output in. The engine itself is session/session_pump.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/runtime.h"
#include "session/session_events.h"
#include "session/session_input.h"

namespace ql {

// When a batch is handed on besides at its size limit: once `idle` has passed without a read
// while bytes wait, and at the end of a message that ends `age` or more after the batch's first
// byte; with `age_alone`, also once `age` has passed without any message.
struct BatchRules {
    Millis idle;
    Millis age;
    bool age_alone = false;
};

// The output a pump has read and not yet handed on. Its source adds each piece as it reads it; a
// batch is cut at a message's end (a pty read, an SSH channel message), or by time.
class OutputBatch {
public:
    using Clock = std::chrono::steady_clock;
    using Flush = std::function<void(std::span<const std::uint8_t>)>;

    OutputBatch(BatchRules rules, Flush flush);

    // One piece of output: `first` when it opens a message, `last` when it ends one.
    void add(std::span<const std::uint8_t> bytes, bool first, bool last);
    bool has_pending() const { return !pending_.empty(); }
    // A batch is cut at this size; it grows while the page is behind.
    void set_limit(std::size_t bytes) { limit_ = bytes; }
    void flush();
    // When the pending bytes are due by time alone, the last read having been at `last_read`.
    Clock::time_point due(Clock::time_point last_read) const;

private:
    BatchRules rules_;
    Flush flush_;
    std::size_t limit_ = kMaxBatchBytes;
    std::vector<std::uint8_t> pending_;
    Clock::time_point first_byte_at_;
};

// A session's output as its pump reads it, on the pump's strand.
class OutputSource {
public:
    virtual ~OutputSource() = default;
    // Waits for output, then adds what it read to `batch` in order. Once the output has ended:
    // its reason ("eof", "closed"), after whatever came before the end was added.
    virtual Task<std::optional<std::string_view>> read(OutputBatch& batch) = 0;
    // The session is to end: a read in progress returns soon. On the pump's strand.
    virtual void cancel_read() = 0;
};

// Where a session's input goes, one message at a time in arrival order.
class InputTarget {
public:
    virtual ~InputTarget() = default;
    // False ends the input loop (a close, or a transport that takes no more).
    virtual Task<bool> write(SessionInput input) = 0;
    // The input loop has ended, however it ended: the transport's last step on this side.
    virtual Task<void> input_ended() { co_return; }
};

} // namespace ql
