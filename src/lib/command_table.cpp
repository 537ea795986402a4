#include "lib/command_table.h"

#include <algorithm>
#include <fmt/format.h>

#include "desktop/desktop_commands.h"
#include "files/known_folder_commands.h"
#include "files/local_file_ops.h"
#include "files/local_list.h"
#include "lib/app.h"
#include "local/local_shell.h"
#include "paste/paste_commands.h"
#include "session/session_commands.h"
#include "sftp/edit_open.h"
#include "sftp/sftp_commands.h"
#include "sftp/sftp_manager.h"
#include "sftp/transfer_commands.h"
#include "ssh/ssh_session_start.h"
#include "store/bundle_commands.h"
#include "store/config_commands.h"

namespace ql {

Result<Json> unbuilt_sync(const Args& args, App&) {
    return err(fmt::format("command {} is not available in this build", args.command()));
}

Task<Result<Json>> unbuilt_async(Args args, App&) {
    co_return err(fmt::format("command {} is not available in this build", args.command()));
}

namespace {

// Bodies that take the command context in place of the application.
template <Result<Json> (*Body)(const Args&, CommandContext&)>
Result<Json> with_context(const Args& args, App& app) { return Body(args, app.context()); }
template <Task<Result<Json>> (*Body)(Args, CommandContext&)>
Task<Result<Json>> with_context(Args args, App& app) { return Body(std::move(args), app.context()); }

Task<Result<Json>> upload_clipboard_image_entry(Args args, App& app) {
    return upload_clipboard_image_command(std::move(args), app.context(), app.find<Clipboard>());
}

// An SFTP command body with the services it takes.
template <Task<Result<Json>> (*Body)(Args, CommandContext&, SftpManager&)>
Task<Result<Json>> with_sftp(Args args, App& app) {
    return Body(std::move(args), app.context(), app.state<SftpManager>());
}

constexpr ArgSpec a_delete_server[] = {{"id", ArgKind::Text}};
constexpr ArgSpec a_save_folders[] = {{"folders", ArgKind::TextList}};
constexpr ArgSpec a_save_server_order[] = {{"ids", ArgKind::TextList}};
constexpr ArgSpec a_set_secret[] = {{"serverId", ArgKind::Text}, {"secret", ArgKind::Text}};
constexpr ArgSpec a_forget_host_key[] = {{"host", ArgKind::Text}, {"port", ArgKind::U16}};
constexpr ArgSpec a_save_text_file[] = {{"path", ArgKind::Text}, {"contents", ArgKind::Text}};
constexpr ArgSpec a_set_context_menu[] = {{"enabled", ArgKind::Bool}};
constexpr ArgSpec a_set_taskbar_badge[] = {{"count", ArgKind::U32}};
constexpr ArgSpec a_open_sftp_window[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_local_connect[] = {{"params", ArgKind::Record}};
constexpr ArgSpec a_ssh_send[] = {{"sessionId", ArgKind::Text}, {"b64", ArgKind::Text}};
constexpr ArgSpec a_ssh_resize[] = {{"sessionId", ArgKind::Text}, {"cols", ArgKind::U32}, {"rows", ArgKind::U32}};
constexpr ArgSpec a_ssh_disconnect[] = {{"sessionId", ArgKind::Text}};
constexpr ArgSpec a_save_server[] = {{"server", ArgKind::Record}};
constexpr ArgSpec a_save_snippets[] = {{"snippets", ArgKind::Record}};
constexpr ArgSpec a_save_settings[] = {{"settings", ArgKind::Record}};
constexpr ArgSpec a_open_config[] = {{"reveal", ArgKind::Bool}};
constexpr ArgSpec a_copy_secret[] = {{"fromId", ArgKind::Text}, {"toId", ArgKind::Text}};
constexpr ArgSpec a_has_secret[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_export_bundle[] = {{"path", ArgKind::Text}, {"password", ArgKind::Text}, {"includeKeys", ArgKind::Bool}};
constexpr ArgSpec a_import_bundle[] = {{"path", ArgKind::Text}, {"password", ArgKind::Text}};
constexpr ArgSpec a_ssh_connect[] = {{"params", ArgKind::Record}};
constexpr ArgSpec a_sftp_connect[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_sftp_list[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
constexpr ArgSpec a_sftp_download[] = {{"id", ArgKind::Text}, {"remote", ArgKind::Text}, {"local", ArgKind::Text}};
constexpr ArgSpec a_sftp_upload[] = {{"id", ArgKind::Text}, {"local", ArgKind::Text}, {"remote", ArgKind::Text}};
constexpr ArgSpec a_sftp_mkdir[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
constexpr ArgSpec a_sftp_rename[] = {{"id", ArgKind::Text}, {"from", ArgKind::Text}, {"to", ArgKind::Text}};
constexpr ArgSpec a_sftp_remove[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}, {"isDir", ArgKind::Bool}};
constexpr ArgSpec a_sftp_disconnect[] = {{"id", ArgKind::Text}};
constexpr ArgSpec a_sftp_edit_open[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
constexpr ArgSpec a_local_list[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_mkdir[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_trash[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_rename[] = {{"from", ArgKind::Text}, {"to", ArgKind::Text}};
constexpr ArgSpec a_local_reveal[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_upload_clipboard_image[] = {{"serverId", ArgKind::OptionalText}};
constexpr ArgSpec a_upload_image_bytes[] = {{"serverId", ArgKind::OptionalText}, {"b64", ArgKind::Text}, {"ext", ArgKind::Text}};
constexpr ArgSpec a_upload_local_image[] = {{"serverId", ArgKind::OptionalText}, {"path", ArgKind::Text}};
constexpr ArgSpec a_clear_paste_images[] = {{"serverId", ArgKind::OptionalText}};
constexpr ArgSpec a_usage_remote[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_send_webhook[] = {{"url", ArgKind::Text}, {"text", ArgKind::Text}};

// Bodies are filled in by the subsystems that own them.
const Command kCommands[] = {
    // Configuration commands
    {"load_config", RunMode::Sync, {}, load_config_command, nullptr},
    {"delete_server", RunMode::Sync, a_delete_server, delete_server_command, nullptr},
    {"save_folders", RunMode::Sync, a_save_folders, save_folders_command, nullptr},
    {"save_server_order", RunMode::Sync, a_save_server_order, save_server_order_command, nullptr},
    {"set_secret", RunMode::Sync, a_set_secret, set_secret_command, nullptr},
    {"forget_host_key", RunMode::Sync, a_forget_host_key, forget_host_key_command, nullptr},
    {"save_text_file", RunMode::Sync, a_save_text_file, save_text_file_command, nullptr},

    // Start folder, verbs, badge and SFTP windows
    {"take_initial_cwd", RunMode::Sync, {}, take_initial_cwd, nullptr},
    {"set_context_menu", RunMode::Sync, a_set_context_menu, set_context_menu_cmd, nullptr},
    {"context_menu_installed", RunMode::Sync, {}, context_menu_installed_cmd, nullptr},
    {"set_taskbar_badge", RunMode::Sync, a_set_taskbar_badge, set_taskbar_badge, nullptr},
    {"open_sftp_window", RunMode::Async, a_open_sftp_window, nullptr, open_sftp_window},

    // Terminal sessions
    {"local_connect", RunMode::Async, a_local_connect, nullptr, local_connect_command},
    {"ssh_send", RunMode::Ordered, a_ssh_send, nullptr, ssh_send_command},
    {"ssh_resize", RunMode::Ordered, a_ssh_resize, nullptr, ssh_resize_command},
    {"ssh_disconnect", RunMode::Ordered, a_ssh_disconnect, nullptr, ssh_disconnect_command},

    // Configuration store
    {"save_server", RunMode::Sync, a_save_server, save_server_command, nullptr},
    {"save_snippets", RunMode::Sync, a_save_snippets, save_snippets_command, nullptr},
    {"save_settings", RunMode::Sync, a_save_settings, save_settings_command, nullptr},
    {"open_config", RunMode::Sync, a_open_config, open_config_command, nullptr},
    {"config_path", RunMode::Sync, {}, config_path_command, nullptr},
    {"import_ssh_config", RunMode::Sync, {}, import_ssh_config_command, nullptr},
    {"copy_secret", RunMode::Sync, a_copy_secret, copy_secret_command, nullptr},
    {"has_secret", RunMode::Sync, a_has_secret, has_secret_command, nullptr},

    // Export bundle
    {"export_bundle", RunMode::Async, a_export_bundle, nullptr, export_bundle_command},
    {"import_bundle", RunMode::Async, a_import_bundle, nullptr, import_bundle_command},

    // SSH sessions
    {"ssh_connect", RunMode::Async, a_ssh_connect, nullptr, ssh_connect_command},

    // SFTP
    {"sftp_connect", RunMode::Async, a_sftp_connect, nullptr, with_sftp<sftp_connect_command>},
    {"sftp_list", RunMode::Async, a_sftp_list, nullptr, with_sftp<sftp_list_command>},
    {"sftp_download", RunMode::Async, a_sftp_download, nullptr, with_sftp<sftp_download_command>},
    {"sftp_upload", RunMode::Async, a_sftp_upload, nullptr, with_sftp<sftp_upload_command>},
    {"sftp_mkdir", RunMode::Async, a_sftp_mkdir, nullptr, with_sftp<sftp_mkdir_command>},
    {"sftp_rename", RunMode::Async, a_sftp_rename, nullptr, with_sftp<sftp_rename_command>},
    {"sftp_remove", RunMode::Async, a_sftp_remove, nullptr, with_sftp<sftp_remove_command>},
    {"sftp_disconnect", RunMode::Async, a_sftp_disconnect, nullptr, with_sftp<sftp_disconnect_command>},
    {"sftp_edit_open", RunMode::Async, a_sftp_edit_open, nullptr, with_sftp<sftp_edit_open_command>},

    // Local files
    {"local_list", RunMode::Sync, a_local_list, with_context<local_list_command>, nullptr},
    {"local_mkdir", RunMode::Sync, a_local_mkdir, with_context<local_mkdir_command>, nullptr},
    {"local_trash", RunMode::Sync, a_local_trash, with_context<local_trash_command>, nullptr},
    {"local_rename", RunMode::Sync, a_local_rename, with_context<local_rename_command>, nullptr},
    {"local_reveal", RunMode::Sync, a_local_reveal, with_context<local_reveal_command>, nullptr},
    {"local_home", RunMode::Sync, {}, with_context<local_home_command>, nullptr},
    {"local_drives", RunMode::Sync, {}, with_context<local_drives_command>, nullptr},
    {"local_special_dirs", RunMode::Sync, {}, with_context<local_special_dirs_command>, nullptr},

    // Paste images
    {"upload_clipboard_image", RunMode::Async, a_upload_clipboard_image, nullptr, upload_clipboard_image_entry},
    {"upload_image_bytes", RunMode::Async, a_upload_image_bytes, nullptr, with_context<upload_image_bytes_command>},
    {"upload_local_image", RunMode::Async, a_upload_local_image, nullptr, with_context<upload_local_image_command>},
    {"clear_paste_images", RunMode::Async, a_clear_paste_images, nullptr, with_context<clear_paste_images_command>},

    // Usage
    {"usage_today", RunMode::Async, {}, nullptr, unbuilt_async},
    {"usage_remote", RunMode::Async, a_usage_remote, nullptr, unbuilt_async},

    // Webhook
    {"send_webhook", RunMode::Async, a_send_webhook, nullptr, unbuilt_async},
};

static_assert(std::size(kCommands) == 51);

} // namespace

Result<void> check_args(const Command& command, const Args& args) {
    for (const ArgSpec& spec : command.args) {
        switch (spec.kind) {
        case ArgKind::Text: TRY(args.check_text(spec.key)); break;
        case ArgKind::OptionalText: TRY(args.optional_text(spec.key)); break;
        case ArgKind::Bool: TRY(args.boolean(spec.key)); break;
        case ArgKind::U16: TRY(args.u16(spec.key)); break;
        case ArgKind::U32: TRY(args.u32(spec.key)); break;
        case ArgKind::TextList: TRY(args.text_list(spec.key)); break;
        case ArgKind::Record: TRY(args.present(spec.key)); break;
        }
    }
    return {};
}

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
    // Exact, byte for byte: no case folding, no trimming.
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return c.name.size() == name.size() && c.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

} // namespace ql
