#include "ssh/live_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ql {
namespace {

struct Entry {
    std::string server_id;
    std::weak_ptr<ChainConnection> connection;
};

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

void prune(std::vector<Entry>& list) {
    std::erase_if(list, [](const Entry& e) { return e.connection.expired(); });
}

} // namespace

void register_live_connection(std::string_view server_id, const LiveConnection& connection) {
    std::lock_guard lock(registry_mutex());
    auto& list = entries();
    prune(list);
    list.push_back(Entry{std::string(server_id), connection});
}

LiveConnection find_live_connection(std::string_view server_id) {
    std::lock_guard lock(registry_mutex());
    auto& list = entries();
    prune(list);
    for (const auto& e : list)
        if (e.server_id == server_id) return e.connection.lock(); // only the first match is tried
    return nullptr;
}

} // namespace ql
