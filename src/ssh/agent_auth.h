#pragma once
// Sign-in with the keys of the user's SSH agent. The agent makes every signature; no private
// key passes through the program.
#include <string>
#include <string_view>

#include "core/result.h"
#include "ssh/ssh_connection.h"

namespace ql {

// Runs on the connection's loop thread, before polling starts. `agent_socket` is the agent's
// Unix socket path (empty when there is none).
Result<void> auth_with_agent(LoopContext& ctx, std::string_view user, const std::string& agent_socket);

} // namespace ql
