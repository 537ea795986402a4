/*
 * Holds the fixed table of commands that can be called by name, with the arguments each one takes.
 * A row ties a name to its run mode, its argument specs and one body: Sync and Blocking rows fill
 * the sync slot, Async and Ordered rows the async slot, and the other slot is null. Some rows add
 * a configuration turn or a home. find_command picks a row by name, and check_args tests a call's
 * arguments against that row's specs.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <fmt/format.h>

#include "bundle/bundle_commands.h"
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
#include "store/config_commands.h"
#include "usage/usage_cache.h"
#include "usage/remote_usage.h"
#include "usage/usage_commands.h"
#include "webhook/webhook.h"

namespace ql {

namespace {

// Each array is named after the command whose row uses it. Commands without arguments have no
// array here and put {} in their row. The keys are looked up as spelled, so changing one changes
// what callers must send.
constexpr ArgSpec a_delete_server[] = {{"id", ArgKind::Text}};
constexpr ArgSpec a_save_folders[] = {{"folders", ArgKind::TextList}};
constexpr ArgSpec a_save_server_order[] = {{"ids", ArgKind::TextList}};
// The key is serverId here but id in delete_server; the two spellings are not interchangeable,
// since a spec matches only its own key.
constexpr ArgSpec a_set_secret[] = {{"serverId", ArgKind::Text}, {"secret", ArgKind::Text}};
// U16 fits the range of port numbers, 0 to 65535. With U32 a port such as 70000 would get past
// check_args and reach the body.
constexpr ArgSpec a_forget_host_key[] = {{"host", ArgKind::Text}, {"port", ArgKind::U16}};
constexpr ArgSpec a_save_text_file[] = {{"path", ArgKind::Text}, {"contents", ArgKind::Text}};
constexpr ArgSpec a_set_context_menu[] = {{"enabled", ArgKind::Bool}};
constexpr ArgSpec a_set_taskbar_badge[] = {{"count", ArgKind::U32}};
constexpr ArgSpec a_open_sftp_window[] = {{"serverId", ArgKind::Text}};
// A Record is checked only for being present. What is inside it is left to the body, so a new
// field in params needs no change here.
constexpr ArgSpec a_local_connect[] = {{"params", ArgKind::Record}};
// b64 is checked as plain text; whether it decodes is not settled here. This row and the two that
// follow run as Ordered, so that a resize or a disconnect does not overtake input sent before it.
constexpr ArgSpec a_ssh_send[] = {{"sessionId", ArgKind::Text}, {"b64", ArgKind::Text}};
constexpr ArgSpec a_ssh_resize[] = {{"sessionId", ArgKind::Text}, {"cols", ArgKind::U32}, {"rows", ArgKind::U32}};
constexpr ArgSpec a_ssh_disconnect[] = {{"sessionId", ArgKind::Text}};
// As with the other Record arguments, a server with missing or odd fields passes check_args, and
// the body has to turn it down.
constexpr ArgSpec a_save_server[] = {{"server", ArgKind::Record}};
constexpr ArgSpec a_save_snippets[] = {{"snippets", ArgKind::Record}};
constexpr ArgSpec a_save_settings[] = {{"settings", ArgKind::Record}};
constexpr ArgSpec a_open_config[] = {{"reveal", ArgKind::Bool}};
// Both ids are plain text, so check_args cannot notice a swapped pair; the key names alone carry
// the direction of the copy.
constexpr ArgSpec a_copy_secret[] = {{"fromId", ArgKind::Text}, {"toId", ArgKind::Text}};
constexpr ArgSpec a_has_secret[] = {{"serverId", ArgKind::Text}};
// None of the three may be left out: a call that omits password or includeKeys fails in
// check_args, so the body needs no default for a missing key.
constexpr ArgSpec a_export_bundle[] = {{"path", ArgKind::Text}, {"password", ArgKind::Text}, {"includeKeys", ArgKind::Bool}};
constexpr ArgSpec a_import_bundle[] = {{"path", ArgKind::Text}, {"password", ArgKind::Text}};
// The same key and kind as local_connect, yet kept as an array of its own, so either command can
// gain an argument without touching the other.
constexpr ArgSpec a_ssh_connect[] = {{"params", ArgKind::Record}};
// The connect is addressed by serverId, the other sftp commands by id. A caller cannot send the
// same arguments to both.
constexpr ArgSpec a_sftp_connect[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_sftp_list[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
// Source comes before destination, here and in the upload, which is why local and remote trade
// places. Values are found by key, so the order only decides which bad argument is reported first.
constexpr ArgSpec a_sftp_download[] = {{"id", ArgKind::Text}, {"remote", ArgKind::Text}, {"local", ArgKind::Text}};
constexpr ArgSpec a_sftp_upload[] = {{"id", ArgKind::Text}, {"local", ArgKind::Text}, {"remote", ArgKind::Text}};
constexpr ArgSpec a_sftp_mkdir[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
constexpr ArgSpec a_sftp_rename[] = {{"id", ArgKind::Text}, {"from", ArgKind::Text}, {"to", ArgKind::Text}};
// isDir is required, so the caller has to say which kind of entry it means; leaving it out is an
// error and is not read as false.
constexpr ArgSpec a_sftp_remove[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}, {"isDir", ArgKind::Bool}};
constexpr ArgSpec a_sftp_disconnect[] = {{"id", ArgKind::Text}};
constexpr ArgSpec a_sftp_edit_open[] = {{"id", ArgKind::Text}, {"path", ArgKind::Text}};
constexpr ArgSpec a_local_list[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_mkdir[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_trash[] = {{"path", ArgKind::Text}};
constexpr ArgSpec a_local_rename[] = {{"from", ArgKind::Text}, {"to", ArgKind::Text}};
constexpr ArgSpec a_local_reveal[] = {{"path", ArgKind::Text}};
// OptionalText lets the caller leave serverId out, and the body must handle its absence. The check
// can still fail, because optional_text returns a result that check_args passes on.
constexpr ArgSpec a_upload_clipboard_image[] = {{"serverId", ArgKind::OptionalText}};
// Only serverId may be missing; the image data and its extension are required. As in ssh_send, the
// data is checked as text and not decoded.
constexpr ArgSpec a_upload_image_bytes[] = {{"serverId", ArgKind::OptionalText}, {"b64", ArgKind::Text}, {"ext", ArgKind::Text}};
constexpr ArgSpec a_upload_local_image[] = {{"serverId", ArgKind::OptionalText}, {"path", ArgKind::Text}};
constexpr ArgSpec a_clear_paste_images[] = {{"serverId", ArgKind::OptionalText}};
// Here serverId is required, unlike in the paste commands above, so the body can count on having
// one.
constexpr ArgSpec a_usage_remote[] = {{"serverId", ArgKind::Text}};
constexpr ArgSpec a_send_webhook[] = {{"url", ArgKind::Text}, {"text", ArgKind::Text}};

// Bodies are filled in by the subsystems that own them.
const Command kCommands[] = {
    // Configuration commands
    {"load_config", RunMode::Blocking, {}, sync_body<load_config_command>, nullptr},
    {"delete_server", RunMode::Blocking, a_delete_server, sync_body<delete_server_command>, nullptr},
    {"save_folders", RunMode::Blocking, a_save_folders, sync_body<save_folders_command>, nullptr},
    {"save_server_order", RunMode::Blocking, a_save_server_order, sync_body<save_server_order_command>, nullptr},
    {"set_secret", RunMode::Blocking, a_set_secret, sync_body<set_secret_command>, nullptr},
    {"forget_host_key", RunMode::Blocking, a_forget_host_key, sync_body<forget_host_key_command>, nullptr},
    {"save_text_file", RunMode::Blocking, a_save_text_file, sync_body<save_text_file_command>, nullptr},

    // Start folder, verbs, badge and SFTP windows
    {"take_initial_cwd", RunMode::Sync, {}, sync_body<take_initial_cwd_command>, nullptr},
    {"set_context_menu", RunMode::Sync, a_set_context_menu, sync_body<set_context_menu_command>, nullptr},
    {"context_menu_installed", RunMode::Sync, {}, sync_body<context_menu_installed_command>, nullptr},
    {"set_taskbar_badge", RunMode::Sync, a_set_taskbar_badge, sync_body<set_taskbar_badge_command>, nullptr},
    {"open_sftp_window", RunMode::Async, a_open_sftp_window, nullptr, async_body<open_sftp_window_command>, ConfigTurn::Start},

    // Terminal sessions
    {"local_connect", RunMode::Async, a_local_connect, nullptr, async_body<local_connect_command>},
    {"ssh_send", RunMode::Ordered, a_ssh_send, nullptr, async_body<ssh_send_command>},
    {"ssh_resize", RunMode::Ordered, a_ssh_resize, nullptr, async_body<ssh_resize_command>},
    {"ssh_disconnect", RunMode::Ordered, a_ssh_disconnect, nullptr, async_body<ssh_disconnect_command>},

    // Configuration store
    {"save_server", RunMode::Blocking, a_save_server, sync_body<save_server_command>, nullptr},
    {"save_snippets", RunMode::Blocking, a_save_snippets, sync_body<save_snippets_command>, nullptr},
    {"save_settings", RunMode::Blocking, a_save_settings, sync_body<save_settings_command>, nullptr},
    {"open_config", RunMode::Sync, a_open_config, sync_body<open_config_command>, nullptr, ConfigTurn::Whole},
    {"config_path", RunMode::Sync, {}, sync_body<config_path_command>, nullptr, ConfigTurn::Whole},
    {"import_ssh_config", RunMode::Blocking, {}, sync_body<import_ssh_config_command>, nullptr},
    {"copy_secret", RunMode::Blocking, a_copy_secret, sync_body<copy_secret_command>, nullptr},
    {"has_secret", RunMode::Blocking, a_has_secret, sync_body<has_secret_command>, nullptr},

    // Export bundle
    {"export_bundle", RunMode::Async, a_export_bundle, nullptr, async_body<export_bundle_command>, ConfigTurn::Whole},
    {"import_bundle", RunMode::Async, a_import_bundle, nullptr, async_body<import_bundle_command>, ConfigTurn::Whole},
    {"export_key_files", RunMode::Async, {}, nullptr, async_body<export_key_files_command>, ConfigTurn::Start},

    // SSH sessions
    // Takes its turn only when it reads the configuration (config_turns.h).
    {"ssh_connect", RunMode::Async, a_ssh_connect, nullptr, async_body<ssh_connect_command>},

    // SFTP
    {"sftp_connect", RunMode::Async, a_sftp_connect, nullptr, async_body<sftp_connect_command>, ConfigTurn::Start},
    {"sftp_list", RunMode::Async, a_sftp_list, nullptr, async_body<sftp_list_command>, ConfigTurn::None,
     async_home<sftp_session_home>},
    {"sftp_download", RunMode::Async, a_sftp_download, nullptr, async_body<sftp_download_command>},
    {"sftp_upload", RunMode::Async, a_sftp_upload, nullptr, async_body<sftp_upload_command>},
    {"sftp_mkdir", RunMode::Async, a_sftp_mkdir, nullptr, async_body<sftp_mkdir_command>, ConfigTurn::None,
     async_home<sftp_session_home>},
    {"sftp_rename", RunMode::Async, a_sftp_rename, nullptr, async_body<sftp_rename_command>, ConfigTurn::None,
     async_home<sftp_session_home>},
    {"sftp_remove", RunMode::Async, a_sftp_remove, nullptr, async_body<sftp_remove_command>, ConfigTurn::None,
     async_home<sftp_session_home>},
    {"sftp_disconnect", RunMode::Async, a_sftp_disconnect, nullptr, async_body<sftp_disconnect_command>},
    {"sftp_edit_open", RunMode::Async, a_sftp_edit_open, nullptr, async_body<sftp_edit_open_command>},

    // Local files
    {"local_list", RunMode::Sync, a_local_list, sync_body<local_list_command>, nullptr},
    {"local_mkdir", RunMode::Sync, a_local_mkdir, sync_body<local_mkdir_command>, nullptr},
    {"local_trash", RunMode::Sync, a_local_trash, sync_body<local_trash_command>, nullptr},
    {"local_rename", RunMode::Sync, a_local_rename, sync_body<local_rename_command>, nullptr},
    {"local_reveal", RunMode::Sync, a_local_reveal, sync_body<local_reveal_command>, nullptr},
    {"local_home", RunMode::Sync, {}, sync_body<local_home_command>, nullptr},
    {"local_drives", RunMode::Sync, {}, sync_body<local_drives_command>, nullptr},
    {"local_special_dirs", RunMode::Sync, {}, sync_body<local_special_dirs_command>, nullptr},

    // Paste images
    {"upload_clipboard_image", RunMode::Async, a_upload_clipboard_image, nullptr, async_body<upload_clipboard_image_command>, ConfigTurn::Start},
    {"upload_image_bytes", RunMode::Async, a_upload_image_bytes, nullptr, async_body<upload_image_bytes_command>, ConfigTurn::Start},
    {"upload_local_image", RunMode::Async, a_upload_local_image, nullptr, async_body<upload_local_image_command>, ConfigTurn::Start},
    {"clear_paste_images", RunMode::Async, a_clear_paste_images, nullptr, async_body<clear_paste_images_command>, ConfigTurn::Start},

    // Usage
    {"usage_today", RunMode::Async, {}, nullptr, async_body<usage_today_command>},
    {"usage_remote", RunMode::Async, a_usage_remote, nullptr, async_body<usage_remote_command>, ConfigTurn::Start},

    // Webhook
    {"send_webhook", RunMode::Async, a_send_webhook, nullptr, async_body<send_webhook_command>},
};

// Adding or removing a row means changing this number too, which catches a row lost or doubled in
// an edit. It does not notice two rows with the same name.
static_assert(std::size(kCommands) == 52);

} // namespace

// Walks the specs in their order and returns the first failure, so forget_host_key without a port
// passes host and then stops at port. The values read are dropped, as only success matters here.
// Keys that no spec names are not looked at, and a command without specs accepts any arguments.
Result<void> check_args(const Command& command, const Args& args) {
    for (const ArgSpec& spec : command.args) {
        // There is no default case: a kind added to ArgKind needs its own case here, or arguments
        // of that kind would pass unchecked.
        switch (spec.kind) {
        case ArgKind::Text: TRY(args.check_text(spec.key)); break;
        case ArgKind::OptionalText: TRY(args.optional_text(spec.key)); break;
        case ArgKind::Bool: TRY(args.boolean(spec.key)); break;
        case ArgKind::U16: TRY(args.u16(spec.key)); break;
        case ArgKind::U32: TRY(args.u32(spec.key)); break;
        case ArgKind::TextList: TRY(args.text_list(spec.key)); break;
        // Presence is the whole test for a record, the weakest check in this switch.
        case ArgKind::Record: TRY(args.present(spec.key)); break;
        }
    }
    return {};
}

// The span views a constant array that lasts as long as the program, so callers may keep it and
// must not free anything.
std::span<const Command> command_table() { return kCommands; }

// A plain scan over the 52 rows. If two rows had the same name, the earlier one would win and the
// later could never be reached.
const Command* find_command(std::string_view name) {
    // Exact, byte for byte: no case folding, no trimming.
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return c.name.size() == name.size() && c.name == name; });
    // An unknown name gives null, which callers must test before use. Otherwise the pointer leads
    // into the table itself and stays valid.
    return it == std::end(kCommands) ? nullptr : &*it;
}

} // namespace ql
