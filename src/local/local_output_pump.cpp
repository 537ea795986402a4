/*
 * Feeds a local pty's output to the shared session pump: each read either adds one block to the
 * batch or returns the reason the session ended.
 */
#include "local/local_output_pump.h"

#include "session/session_events.h"
#include "session/session_pump.h"

namespace ql {

PtyOutput::PtyOutput(PtyReader reader, LocalSessionFlags& flags)
    : reader_(std::move(reader)), flags_(flags), buffer_(kPtyReadBlock) {}

Task<std::optional<std::string_view>> PtyOutput::read(OutputBatch& batch) {
    auto reading = reader_.read(buffer_);
    auto got = co_await std::move(reading);
    if (got && *got > 0) {
        batch.add(std::span<const std::uint8_t>(buffer_.data(), *got), /*first=*/true, /*last=*/true);
        co_return std::nullopt;
    }
    // A zero-byte read skips this and ends as kReasonEof when neither flag is set. A failure stays
    // recorded in the flags, but a requested close outranks it.
    if (!got) flags_.read_failed.store(true);
    // Read only now, at the end: the input side sets close_requested before it closes the pty.
    if (flags_.close_requested.load()) co_return kReasonDisconnected;
    if (flags_.read_failed.load()) co_return kReasonClosed;
    co_return kReasonEof;
}

Task<void> local_output_pump(std::shared_ptr<PtyOutput> output, EventSink& events, SessionManager& sessions,
                             std::string session_id) {
    return session_output_pump(events, sessions, std::move(session_id), std::move(output), kLocalBatchRules, nullptr);
}

} // namespace ql
