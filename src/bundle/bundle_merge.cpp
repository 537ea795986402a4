#include "bundle/bundle_merge.h"

#include <unordered_set>

#include "core/unicode.h"

namespace ql {

ServerMergeCounts merge_bundle_config(Config& config, const Bundle& bundle,
                                      const std::unordered_map<std::string, std::string>& refs) {
    ServerMergeCounts counts;
    // The first server of each id, those appended here included.
    std::unordered_map<std::string, std::size_t> by_id;
    for (std::size_t i = 0; i < config.servers.size(); ++i) by_id.emplace(config.servers[i].id, i);
    for (const Server& incoming : bundle.servers) {
        Server server = incoming;
        if (server.keyRef && !refs.empty()) {
            if (auto hit = refs.find(std::string(trim_unicode(*server.keyRef))); hit != refs.end())
                server.keyRef = hit->second;
        }
        if (auto found = by_id.find(server.id); found != by_id.end()) {
            config.servers[found->second] = std::move(server);
            ++counts.updated;
        } else {
            by_id.emplace(server.id, config.servers.size());
            config.servers.push_back(std::move(server));
            ++counts.added;
        }
    }

    std::unordered_set<std::string> folder_names;
    for (const auto& folder : config.folders) folder_names.insert(folder.name);
    for (const auto& folder : bundle.folders)
        if (folder_names.insert(folder.name).second) config.folders.push_back(folder);

    std::unordered_set<std::string> snippet_ids;
    for (const auto& snippet : config.snippets) snippet_ids.insert(snippet.id);
    for (const auto& snippet : bundle.snippets)
        if (snippet_ids.insert(snippet.id).second) config.snippets.push_back(snippet);
    return counts;
}

} // namespace ql
