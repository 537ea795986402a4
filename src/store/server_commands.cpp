// The commands that read or rewrite servers.toml. Each change is one load-modify-save under
// config_lock; arguments are read before the lock is taken and replies formed after it is
// released.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/json_text.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "fs/config_lock.h"
#include "store/config_commands.h"
#include "store/config_file.h"
#include "store/secrets.h"

namespace ql {

namespace {

// Replies carry the records' own JSON text as it was written.
Json reply_from_text(const std::string& text) { return json_text(text); }

// Loads, lets change edit the record, saves; all under config_lock.
template <class Change>
Result<void> change_config(Change&& change) {
    auto held = lock_config();
    Config config = TRY(load_config_file());
    change(config);
    return save_config_file(config);
}

} // namespace

Result<Json> load_config_command(const Args&, CommandContext&) {
    const Config config = TRY(load_config_file());
    std::string text;
    serialize_config(config, text);
    return reply_from_text(text);
}

Result<Json> delete_server_command(const Args& args, CommandContext&) {
    const std::string id = TRY(args.text("id"));
    auto held = lock_config();
    Config config = TRY(load_config_file());
    std::erase_if(config.servers, [&](const Server& s) { return s.id == id; });
    TRY(save_config_file(config));
    // The server is gone; a credential that cannot be deleted stays behind without failing the call.
    (void)secret_delete(id);
    return Json(nullptr);
}

Result<Json> save_folders_command(const Args& args, CommandContext&) {
    const std::vector<std::string> names = TRY(args.text_list("folders"));
    std::vector<Folder> folders;
    std::set<std::string_view> kept;
    for (const auto& name : names) {
        if (trim_unicode(name).empty() || !kept.insert(name).second) continue;
        folders.push_back(Folder{name});
    }
    TRY(change_config([&](Config& config) { config.folders = std::move(folders); }));
    return Json(nullptr);
}

Result<Json> save_server_order_command(const Args& args, CommandContext&) {
    const std::vector<std::string> ids = TRY(args.text_list("ids"));
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i; // the last occurrence wins
    auto rank = [&](const Server& s) {
        auto it = position.find(s.id);
        return it == position.end() ? ids.size() : it->second;
    };
    TRY(change_config([&](Config& config) {
        std::stable_sort(config.servers.begin(), config.servers.end(),
                         [&](const Server& a, const Server& b) { return rank(a) < rank(b); });
    }));
    return Json(nullptr);
}

Result<Json> save_server_command(const Args& args, CommandContext&) {
    Server server = TRY(args.record("server", server_from_value));
    TRY(change_config([&](Config& config) {
        if (server.id.empty()) server.id = uuid_v4();
        auto it = std::find_if(config.servers.begin(), config.servers.end(),
                               [&](const Server& s) { return s.id == server.id; });
        if (it != config.servers.end()) *it = server;
        else config.servers.push_back(server);
    }));
    std::string text;
    serialize_server(server, text);
    return reply_from_text(text);
}

Result<Json> save_settings_command(const Args& args, CommandContext&) {
    Settings settings = TRY(args.record("settings", settings_from_value));
    TRY(change_config([&](Config& config) { config.settings = std::move(settings); }));
    return Json(nullptr);
}

Result<Json> save_snippets_command(const Args& args, CommandContext&) {
    std::vector<Snippet> snippets = TRY(args.record("snippets", snippet_list_from_value));
    TRY(change_config([&](Config& config) {
        for (auto& snippet : snippets)
            if (snippet.id.empty()) snippet.id = uuid_v4();
        config.snippets = std::move(snippets);
    }));
    return Json(nullptr);
}

} // namespace ql
