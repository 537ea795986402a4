#include "store/config_commands.h"
#include "store/secrets.h"

namespace ql {

namespace {

// The call's own copy of a secret argument goes once the command is done with it.
void wipe_argument(const Args& args, const char* key) {
    auto& object = const_cast<Json&>(args.raw());
    if (auto it = object.find(key); it != object.end() && it->is_string()) wipe_string(it->get_ref<std::string&>());
}

} // namespace

Result<Json> set_secret_command(const Args& args, CommandContext&) {
    const std::string server_id = TRY(args.text("serverId"));
    std::string secret = TRY(args.text("secret"));
    auto stored = secret_set(server_id, secret);
    wipe_string(secret);
    wipe_argument(args, "secret");
    TRY(std::move(stored));
    return Json(nullptr);
}

Result<Json> copy_secret_command(const Args& args, CommandContext&) {
    const std::string from = TRY(args.text("fromId"));
    const std::string to = TRY(args.text("toId"));
    auto secret = TRY(secret_get(from));
    if (!secret) return Json(nullptr);
    TRY(secret_set(to, secret->view()));
    return Json(nullptr);
}

Result<Json> has_secret_command(const Args& args, CommandContext&) {
    const std::string server_id = TRY(args.text("serverId"));
    auto secret = TRY(secret_get(server_id));
    return Json(secret.has_value());
}

} // namespace ql
