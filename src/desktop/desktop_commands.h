#pragma once
// Bodies of the shell's commands: the start folder, the verbs, the badge and the SFTP windows.
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "command/args.h"

namespace ql {

class App;

Result<Json> take_initial_cwd(const Args& args, App& app);
Result<Json> set_context_menu_cmd(const Args& args, App& app);
Result<Json> context_menu_installed_cmd(const Args& args, App& app);
Result<Json> set_taskbar_badge(const Args& args, App& app);
Task<Result<Json>> open_sftp_window(Args args, App& app);

} // namespace ql
