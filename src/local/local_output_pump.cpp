#include "local/local_output_pump.h"

#include "session/session_events.h"
#include "session/session_manager.h"

namespace ql {

void local_output_pump(BlockQueue& output, EventSink& events, SessionManager& sessions, const std::string& session_id, const LocalSessionFlags& flags) {
    using Clock = std::chrono::steady_clock;
    Block batch;
    batch.reserve(2 * kMaxBatchBytes);
    for (bool open = true; open;) {
        auto first = output.pop();
        if (first.status != BlockQueue::Status::Block) break;
        batch.assign(first.block.begin(), first.block.end());
        const auto deadline = Clock::now() + kLocalBatchWindow;
        while (batch.size() < kMaxBatchBytes && Clock::now() < deadline) {
            auto next = output.pop_until(deadline);
            if (next.status == BlockQueue::Status::Timeout) break;
            if (next.status == BlockQueue::Status::Disconnected) {
                open = false;
                break;
            }
            batch.insert(batch.end(), next.block.begin(), next.block.end());
        }
        emit_ssh_data(events, session_id, batch);
        batch.clear();
    }

    // Read only now that the reader has gone, so a flag set before its end is seen.
    std::string_view reason = kReasonEof;
    if (flags.close_requested.load()) reason = kReasonDisconnected;
    else if (flags.read_failed.load()) reason = kReasonClosed;
    emit_ssh_closed(events, session_id, reason);
    sessions.remove(session_id);
}

} // namespace ql
