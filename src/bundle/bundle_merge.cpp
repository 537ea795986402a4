/*
 * Folds a decoded bundle into a loaded Config in memory; loading, saving and removing secrets are
 * the caller's work. merge_bundle_config first points key references at the imported files, then
 * replaces or appends servers by id, then compares the result with a copy taken beforehand to list
 * the saved servers whose values changed, with server_changes giving the details. Folders and
 * snippets are added only where their name or id is new. to_json turns one listed server into the
 * form used in the reply.
 */
#include "bundle/bundle_merge.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/unicode.h"

namespace ql {

namespace {

using Text = std::optional<std::string>;

std::string join_texts(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

std::string forwards_text(const std::vector<Forward>& forwards) {
    std::vector<std::string> items;
    for (const auto& f : forwards) items.push_back(fmt::format("{}:{}:{}", f.localPort, f.remoteHost, f.remotePort));
    return join_texts(items);
}

// Absent and empty count as different here: none against "" is reported as a change.
void compare(std::vector<FieldChange>& out, const char* field, const Text& from, const Text& to) {
    if (from != to) out.push_back({field, from, to});
}

void compare(std::vector<FieldChange>& out, const char* field, const std::string& from, const std::string& to) {
    if (from != to) out.push_back({field, from, to});
}

} // namespace

Json to_json(const ReplacedServer& replaced) {
    Json changes = Json::array();
    for (const auto& c : replaced.changes) {
        Json item = Json::object();
        item["field"] = c.field;
        item["from"] = c.from ? Json(*c.from) : Json(nullptr);
        item["to"] = c.to ? Json(*c.to) : Json(nullptr);
        changes.push_back(std::move(item));
    }
    Json out = Json::object();
    out["id"] = replaced.id;
    out["name"] = replaced.name;
    out["changes"] = std::move(changes);
    out["secretDropped"] = replaced.secret_dropped;
    return out;
}

std::vector<FieldChange> server_changes(const Server& a, const Server& b) {
    std::vector<FieldChange> out;
    compare(out, "kind", a.kind, b.kind);
    compare(out, "name", a.name, b.name);
    compare(out, "folder", a.folder, b.folder);
    compare(out, "path", a.path, b.path);
    compare(out, "host", a.host, b.host);
    compare(out, "port", std::to_string(a.port), std::to_string(b.port));
    compare(out, "user", a.user, b.user);
    compare(out, "auth", a.auth, b.auth);
    compare(out, "keyRef", a.keyRef, b.keyRef);
    compare(out, "jump", a.jump, b.jump);
    compare(out, "term", a.term, b.term);
    compare(out, "startup", a.startup, b.startup);
    compare(out, "cwd", a.cwd, b.cwd);
    // The explicit std::string picks the overload; a bare literal converts to std::string and to
    // Text alike, and the call would be ambiguous.
    compare(out, "applyQuorPreset", std::string(a.applyQuorPreset ? "true" : "false"),
            std::string(b.applyQuorPreset ? "true" : "false"));
    if (a.forwards != b.forwards) out.push_back({"forwards", forwards_text(a.forwards), forwards_text(b.forwards)});
    compare(out, "color", a.color, b.color);
    // The lists are compared, not their joined texts: the one tag "a, b" and the two tags "a" and
    // "b" both read "a, b" but are still a change.
    if (a.tags != b.tags) out.push_back({"tags", join_texts(a.tags), join_texts(b.tags)});
    return out;
}

ServerMergeCounts merge_bundle_config(Config& config, const Bundle& bundle,
                                      const std::unordered_map<std::string, std::string>& refs) {
    ServerMergeCounts counts;
    // The saved servers as they were, to tell afterwards what the import changed.
    const std::vector<Server> saved = config.servers;
    // The first server of each id, those appended here included.
    std::unordered_map<std::string, std::size_t> by_id;
    // emplace keeps the first index, so among saved servers with the same id only the first can be
    // replaced.
    for (std::size_t i = 0; i < config.servers.size(); ++i) by_id.emplace(config.servers[i].id, i);
    for (const Server& incoming : bundle.servers) {
        Server server = incoming;
        if (server.keyRef && !refs.empty()) {
            // The export stores references trimmed, so the lookup has to trim as well.
            if (auto hit = refs.find(std::string(trim_unicode(*server.keyRef))); hit != refs.end())
                server.keyRef = hit->second;
        }
        if (auto found = by_id.find(server.id); found != by_id.end()) {
            config.servers[found->second] = std::move(server);
            ++counts.updated;
        } else {
            // Recording the appended id lets a repeat within the bundle replace it: two records
            // with the new id x give added 1 and updated 1, and the later values stay.
            by_id.emplace(server.id, config.servers.size());
            config.servers.push_back(std::move(server));
            ++counts.added;
        }
    }
    // Servers were replaced in place or appended, so the saved indexes still hold and saved[i] and
    // config.servers[i] are the same server before and after.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const Server& before = saved[i];
        const Server& after = config.servers[i];
        if (before == after) continue;
        ReplacedServer replaced{before.id, before.name, server_changes(before, after)};
        replaced.retargeted = before.host != after.host || before.port != after.port || before.user != after.user ||
                              before.jump != after.jump;
        counts.replaced.push_back(std::move(replaced));
    }

    std::unordered_set<std::string> folder_names;
    for (const auto& folder : config.folders) folder_names.insert(folder.name);
    // The set also takes in names added here, so of two bundle folders with one name the first is
    // kept.
    for (const auto& folder : bundle.folders)
        if (folder_names.insert(folder.name).second) config.folders.push_back(folder);

    std::unordered_set<std::string> snippet_ids;
    for (const auto& snippet : config.snippets) snippet_ids.insert(snippet.id);
    for (const auto& snippet : bundle.snippets)
        if (snippet_ids.insert(snippet.id).second) config.snippets.push_back(snippet);
    return counts;
}

} // namespace ql
