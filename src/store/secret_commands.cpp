/*
 * Commands that store, copy and probe secrets through the secret store functions, replying with
 * null or a yes/no, so that no secret text appears in a reply.
 */
#include "store/config_commands.h"

#include "core/wipe.h"
#include "store/secrets.h"

namespace ql {

Result<Json> set_secret_command(const Args& args, CommandContext&) {
    const std::string server_id = TRY(args.text("serverId"));
    std::string secret = TRY(args.text("secret"));
    auto stored = secret_set(server_id, secret);
    // Must come before the TRY below, which returns early when storing failed and would leave the
    // plain text in memory.
    wipe_string(secret);
    // The call's own copy in the arguments goes with them: the dispatcher wipes a sync command's.
    TRY(std::move(stored));
    return Json(nullptr);
}

Result<Json> copy_secret_command(const Args& args, CommandContext&) {
    const std::string from = TRY(args.text("fromId"));
    const std::string to = TRY(args.text("toId"));
    auto secret = TRY(secret_get(from));
    // Nothing stored under the source id is a success, and the target keeps whatever secret it
    // had.
    if (!secret) return Json(nullptr);
    TRY(secret_set(to, secret->view()));
    return Json(nullptr);
}

Result<Json> has_secret_command(const Args& args, CommandContext&) {
    const std::string server_id = TRY(args.text("serverId"));
    auto secret = TRY(secret_get(server_id));
    // An empty stored secret still counts as present.
    return Json(secret.has_value());
}

} // namespace ql
