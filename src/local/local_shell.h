#pragma once
// Starting a local shell on a fresh pty, and the local_connect command.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "records/local_params.h"
#include "session/session_input.h"
#include "session/session_manager.h"

namespace ql {


// The file name without its folder and its last extension, ASCII letters lower-cased
// ("/opt/PWSH.EXE" gives "pwsh"; ".bashrc" is its own stem).
std::string program_stem(std::string_view program);

// `shell` exactly as given; else "pwsh" when a PATH folder holds it; else the login shell.
std::string choose_program(const LocalParams& params, const char* path_env, const std::string& login_shell);

// The program a local shell without a configured `shell` starts, as choose_program picks it here.
std::string default_shell_program();

// The shells of `shells_text` (the form of /etc/shells: one absolute path a line, "#" comments)
// that `runnable` accepts, `login_shell` first when it is runnable, each once. Paths that name the
// same file through a linked folder (/bin/bash and /usr/bin/bash) count once, the first listed.
std::vector<std::string> list_shells(std::string_view shells_text, const std::string& login_shell,
                                     bool (*runnable)(const std::string& path));

// The runnable login shells of this machine's /etc/shells, the account's login shell first.
std::vector<std::string> installed_shells();

// The hook arguments for PowerShell and bash, by the program's stem; none for anything else.
std::vector<std::string> program_args(std::string_view program);

struct LocalShell {
    std::string session_id;
    SessionHandle handle;
};

// Opens the pty, starts the shell with its threads and input loop running, and returns the new
// session's id and handle. Errors: "openpty failed: {}", "spawn '{}' failed: {}",
// "clone reader failed: {}", "take writer failed: {}".
Result<LocalShell> spawn_local_shell(CommandContext& ctx, SessionManager& sessions, const LocalParams& params);

Task<Result<Json>> local_connect_command(Args args, CommandContext& ctx, SessionManager& sessions);

} // namespace ql
