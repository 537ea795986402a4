#pragma once
// A running local shell: three threads (pty reader, output pump, pty writer) and one input
// loop on the runtime. The reader and writer block on the pty, so they get threads of their own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "command/command_context.h"
#include "platform/pty.h"
#include "session/block_queue.h"
#include "session/session_input.h"
#include "session/session_manager.h"

namespace ql {


inline constexpr std::size_t kPtyReadBlock = 65536;

// Starts the session's threads and input loop and returns its handle. `first_input` (the
// startup text) is the writer's first block, ahead of any keystroke; it is written only once the
// output is being drained, so however long it is it cannot stall the start.
SessionHandle start_local_session(CommandContext& ctx, SessionManager& sessions, const std::string& session_id, std::unique_ptr<Pty> pty,
                                  ChildProcess child, PtyReader reader, PtyWriter writer,
                                  std::optional<Block> first_input);

// Sessions whose output pump or input loop still runs (they hold the application).
std::size_t live_local_sessions();
// Waits until none is left; false on time-out.
bool wait_local_sessions_ended(std::chrono::milliseconds timeout);

} // namespace ql
