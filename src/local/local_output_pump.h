#pragma once
// A local shell's output as the session engine reads it: each read of the pty is one message,
// and at the end the session's flags choose the reason.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"
#include "platform/pty.h"
#include "session/session_manager.h"
#include "session/session_source.h"

namespace ql {

inline constexpr std::size_t kPtyReadBlock = 65536;
inline constexpr std::chrono::milliseconds kLocalBatchWindow{5};

// A batch starts with a read and gathers for 5 ms, or until it holds 65,536 bytes.
inline constexpr BatchRules kLocalBatchRules{kLocalBatchWindow, kLocalBatchWindow, /*age_alone=*/true};

// The two flags that choose a local session's close reason.
struct LocalSessionFlags {
    std::atomic<bool> close_requested{false}; // the user asked to close
    std::atomic<bool> read_failed{false};     // reading the output failed
};

class PtyOutput final : public OutputSource {
public:
    // `flags` outlives this; a failed read sets its read_failed.
    PtyOutput(PtyReader reader, LocalSessionFlags& flags);

    // The end's reason: "disconnected" once a close was asked for, else "closed" after a failed
    // read, else "eof".
    Task<std::optional<std::string_view>> read(OutputBatch& batch) override;
    void cancel_read() override { close(); }
    // The pty is closing: a read in progress, and every later one, ends the output.
    void close() { reader_.close(); }

private:
    PtyReader reader_;
    LocalSessionFlags& flags_;
    std::vector<std::uint8_t> buffer_; // one read block, reused
};

// Pumps `output` into "ssh-data" events until it ends, then emits "ssh-closed" and removes the
// session. Run it on the strand of the output's reads.
Task<void> local_output_pump(std::shared_ptr<PtyOutput> output, EventSink& events, SessionManager& sessions,
                             std::string session_id);

} // namespace ql
