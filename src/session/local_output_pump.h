#pragma once
// The output pump of a local shell: a thread of its own that batches the pty reader's blocks
// into "ssh-data" events, then reports the session's end and removes it from the registry.
#include <atomic>
#include <memory>
#include <string>

#include "session/block_queue.h"

namespace ql {

class App;

inline constexpr std::size_t MAX_BATCH_BYTES = 65536;
inline constexpr std::chrono::milliseconds LOCAL_BATCH_WINDOW_MS{5};

// The two flags that choose a local session's close reason.
struct LocalSessionFlags {
    std::atomic<bool> close_requested{false}; // the user asked to close
    std::atomic<bool> read_failed{false};     // reading the output failed
};

// The thread body. A batch starts with a block and gathers for 5 ms or until it holds 65,536
// bytes; it never is empty. Runs until the reader closes its end of `output`.
void local_output_pump(BlockQueue& output, App& app, const std::string& session_id, const LocalSessionFlags& flags);

} // namespace ql
