/*
 * Keeps accepted fingerprints in one process-wide table of two levels, file path and then entry
 * key. Each function takes the table's mutex for its whole body and returns copies, so no
 * reference into the maps escapes the lock. Lookups on a file or key that isn't there give an
 * empty result, and removals do nothing.
 */
#include "store/unsaved_host_keys.h"

#include <map>
#include <mutex>

namespace ql {
namespace {

// The mutex guards keys. The transparent std::less<> lets the maps be searched with a string_view
// without building a string.
struct Kept {
    std::mutex mutex;
    // file path, then entry key → fingerprint
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> keys;
};

Kept& kept() {
    static Kept instance;
    return instance;
}

// Whether entry_key is one of host:port's ("host:port:algorithm").
bool of_host(std::string_view entry_key, std::string_view host_port) {
    // The size test keeps the index in range and demands a non-empty algorithm. For "h:22",
    // "h:22:ssh-rsa" matches, while "h:220:ssh-rsa" has '0' where the colon must be.
    return entry_key.size() > host_port.size() + 1 && entry_key.starts_with(host_port) &&
           entry_key[host_port.size()] == ':';
}

} // namespace

void remember_unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key,
                               std::string_view fingerprint) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    // The path's text is the key, so two spellings of one file are separate entries. A later
    // fingerprint for the same entry key replaces the earlier one.
    k.keys[file.string()].insert_or_assign(std::string(entry_key), std::string(fingerprint));
}

void drop_unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto it = k.keys.find(file.string());
    if (it == k.keys.end()) return;
    if (auto entry = it->second.find(entry_key); entry != it->second.end()) it->second.erase(entry);
}

std::optional<std::string> unsaved_host_key(const std::filesystem::path& file, std::string_view entry_key) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto it = k.keys.find(file.string());
    if (it == k.keys.end()) return std::nullopt;
    auto entry = it->second.find(entry_key);
    if (entry == it->second.end()) return std::nullopt;
    return entry->second;
}

std::vector<std::string> unsaved_host_key_algorithms(const std::filesystem::path& file, std::string_view host_port) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    std::vector<std::string> out;
    auto it = k.keys.find(file.string());
    if (it == k.keys.end()) return out;
    // The map is ordered, so the algorithms come out sorted. The substr skips "host:port:", its
    // last colon included.
    for (const auto& entry : it->second)
        if (of_host(entry.first, host_port)) out.push_back(entry.first.substr(host_port.size() + 1));
    return out;
}

void forget_unsaved_host_keys(const std::filesystem::path& file, std::string_view host_port) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto it = k.keys.find(file.string());
    if (it == k.keys.end()) return;
    std::erase_if(it->second, [&](const auto& entry) { return of_host(entry.first, host_port); });
}

} // namespace ql
