#pragma once
// The start of an SSH terminal session (the body of ssh_connect): the stored secret, the
// connect, "ssh-first-key" and "ssh-host-key-unsaved", the shell within 20 s, the typed folder and startup command, the
// live-connection registration, the forwards, and the session's two tasks and registry entry.
#include <string>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "records/connect_params.h"

namespace ql {

class SessionManager;

inline const TimeLimit kShellSetupLimit{"ssh_shell_setup", std::chrono::seconds(20)};

// The bytes typed into a new shell: "cd '{cwd}'\n" (the folder trimmed, each ' written as '\''
// so the shell sees it literally) when a folder is given, then the startup command and "\n".
std::string initial_shell_input(const ConnectParams& params);


// Returns the new session id, or the error text of the failed step.
Task<Result<std::string>> start_ssh_session(CommandContext& ctx, SessionManager& manager, ConnectParams params);

// The ssh_connect command.
Task<Result<Json>> ssh_connect_command(Args args, CommandContext& ctx, SessionManager& manager);

} // namespace ql
