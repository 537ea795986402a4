#pragma once
// Local port forwards of a terminal session: one listener per forward on 127.0.0.1, each
// accepted connection carried by its own direct-tcpip channel of the session's connection. What
// happens to a forward is written into the session's terminal as a dim grey status line.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "core/abortable_task.h"
#include "records/forward.h"
#include "ssh/live_registry.h"

namespace ql {


// Receives the bytes of one status line (already framed in grey, ending in CR LF).
using ForwardStatus = std::function<void(std::string_view bytes)>;

// "\x1b[90m{text}\x1b[0m\r\n"
std::string forward_status_line(std::string_view text);

// Starts one listener task per forward, in order, and returns their handles; cancelling a
// listener closes its socket and cuts its open connections.
std::vector<AbortHandle> spawn_forwards(CommandContext& ctx, const std::string& session_id, const LiveConnection& connection,
                                        const std::vector<Forward>& forwards);

// The listener of one forward, with its status lines going to `status`.
Task<void> forward_listener(ForwardStatus status, LiveConnection connection, Forward forward);

} // namespace ql
