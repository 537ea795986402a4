#pragma once
// The output pump of a local shell: a thread of its own that batches the pty reader's blocks
// into "ssh-data" events, then reports the session's end and removes it from the registry.
#include <atomic>
#include <memory>
#include <string>

#include "core/event_sink.h"
#include "session/block_queue.h"
#include "session/session_events.h"
#include "session/session_manager.h"

namespace ql {

inline constexpr std::chrono::milliseconds kLocalBatchWindow{5};

// The two flags that choose a local session's close reason.
struct LocalSessionFlags {
    std::atomic<bool> close_requested{false}; // the user asked to close
    std::atomic<bool> read_failed{false};     // reading the output failed
};

// The thread body. A batch starts with a block and gathers for 5 ms or until it holds 65,536
// bytes; it never is empty. Runs until the reader closes its end of `output`.
void local_output_pump(BlockQueue& output, EventSink& events, SessionManager& sessions, const std::string& session_id, const LocalSessionFlags& flags);

} // namespace ql
