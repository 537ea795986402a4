#include "local/local_output_pump.h"

#include "session/session_events.h"
#include "session/session_manager.h"

namespace ql {

void local_output_pump(BlockQueue& output, EventSink& events, SessionManager& sessions, const std::string& session_id, const LocalSessionFlags& flags) {
    using Clock = std::chrono::steady_clock;
    auto window = sessions.output_windows().open(session_id);
    Block batch;
    batch.reserve(2 * kMaxBatchBytes);
    for (bool open = true; open;) {
        // While the pane is behind, the reader fills its queue and then the pty: the shell waits.
        window->wait_for_room();
        events.wait_for_room();
        auto first = output.pop();
        if (first.status != BlockQueue::Status::Block) break;
        batch.assign(first.block.begin(), first.block.end());
        const std::size_t limit = window->batch_limit();
        const auto deadline = Clock::now() + kLocalBatchWindow;
        while (batch.size() < limit && Clock::now() < deadline) {
            auto next = output.pop_until(deadline);
            if (next.status == BlockQueue::Status::Timeout) break;
            if (next.status == BlockQueue::Status::Disconnected) {
                open = false;
                break;
            }
            batch.insert(batch.end(), next.block.begin(), next.block.end());
        }
        emit_ssh_data(events, session_id, batch);
        window->emitted(batch.size());
        batch.clear();
    }
    sessions.output_windows().close(session_id);

    // Read only now that the reader has gone, so a flag set before its end is seen.
    std::string_view reason = kReasonEof;
    if (flags.close_requested.load()) reason = kReasonDisconnected;
    else if (flags.read_failed.load()) reason = kReasonClosed;
    emit_ssh_closed(events, session_id, reason);
    sessions.remove(session_id);
}

} // namespace ql
