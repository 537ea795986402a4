#pragma once
// A running local shell: the session engine's output pump and input loop, and the pty's writer,
// three tasks on one strand of the runtime. The pty is read and written without blocking, so a
// shell has no thread of its own; only its end (the wait for the shell to go) is a job on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/command_context.h"
#include "local/local_output_pump.h"
#include "platform/pty.h"
#include "session/session_input.h"
#include "session/session_manager.h"

namespace ql {

using Block = std::vector<std::uint8_t>;

// Starts the session's tasks and returns its handle. `first_input` (the startup text) is the
// writer's first block, ahead of any keystroke; it is written only once the output is being
// drained, so however long it is it cannot stall the start.
SessionHandle start_local_session(CommandContext& ctx, SessionManager& sessions, const std::string& session_id, std::unique_ptr<Pty> pty,
                                  ChildProcess child, PtyReader reader, PtyWriter writer,
                                  std::optional<Block> first_input);

// Sessions whose output pump, input loop or writer still runs (they hold the application).
std::size_t live_local_sessions();
// Waits until none is left; false on time-out.
bool wait_local_sessions_ended(std::chrono::milliseconds timeout);

} // namespace ql
