#pragma once
// Bodies of the configuration commands (the command table points at them).
#include "core/json.h"
#include "core/result.h"
#include "command/args.h"

namespace ql {

class App;

Result<Json> load_config_command(const Args& args, App& app);
Result<Json> delete_server_command(const Args& args, App& app);
Result<Json> save_folders_command(const Args& args, App& app);
Result<Json> save_server_order_command(const Args& args, App& app);
Result<Json> set_secret_command(const Args& args, App& app);
Result<Json> forget_host_key_command(const Args& args, App& app);
Result<Json> save_text_file_command(const Args& args, App& app);
Result<Json> save_server_command(const Args& args, App& app);
Result<Json> save_snippets_command(const Args& args, App& app);
Result<Json> save_settings_command(const Args& args, App& app);
Result<Json> open_config_command(const Args& args, App& app);
Result<Json> config_path_command(const Args& args, App& app);
Result<Json> import_ssh_config_command(const Args& args, App& app);
Result<Json> copy_secret_command(const Args& args, App& app);
Result<Json> has_secret_command(const Args& args, App& app);

} // namespace ql
