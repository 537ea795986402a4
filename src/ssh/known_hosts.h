#pragma once
// The program's own host-key store: one line per accepted key, "host:port:algorithm fingerprint".
// Lookups read the file without the lock; every rewrite holds the store's lock and replaces the
// file in one step, so a lookup sees the old text or the new one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "fs/process_lock.h"
#include "store/known_hosts_lines.h" // non_blank_lines, lines_without_host_entry

namespace ql {

enum class KnownHostMatch { Same = 0, NotFound = 1, Different = 2 };

// Where the file lives and how it is rewritten. `path` is asked afresh by every operation.
struct KnownHostsStore {
    std::function<std::filesystem::path()> path;
    ProcessLock* lock = nullptr;
    std::function<Result<void>(const std::filesystem::path&, std::string_view)> write;
};

// A file that is missing counts as empty; one that exists but cannot be read (no access, not
// UTF-8, a folder) gives "read {path}: {cause}", so a broken file never turns checking off.
Result<KnownHostMatch> known_hosts_check(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                                 std::string_view algorithm, std::string_view fingerprint);

// Records a key. When the file cannot be read or rewritten the error is returned, and the key
// is kept for the rest of the run instead (store/unsaved_host_keys.h): lookups and the
// algorithms below then answer from it as from a line of the file.
Result<void> known_hosts_learn(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                               std::string_view algorithm, std::string_view fingerprint);

// Whether the key of host, port and algorithm is one this run accepted but could not save.
bool known_hosts_kept_unsaved(const KnownHostsStore& store, std::string_view host, std::uint16_t port,
                              std::string_view algorithm);

// Adds the imported entry lines of the program's own form ("host:port:algorithm SHA256:…", an
// algorithm the program stores) whose host and port the file does not speak of yet, in any line
// form. Every other imported line is left out; the file's own lines all stay.
Result<void> merge_known_hosts(const KnownHostsStore& store, std::string_view imported);

// The "host:port" of an entry line in the program's own form, nullopt for any other line.
std::optional<std::string> own_entry_host_port(std::string_view line);

// The algorithms of the entry lines stored for host and port, in file order, without repeats.
std::vector<std::string> known_hosts_algorithms(const KnownHostsStore& store, std::string_view host,
                                                std::uint16_t port);

// The store of this program: known_hosts beside servers.toml, config_lock, write_atomic.
const KnownHostsStore& default_known_hosts_store();
Result<void> merge_known_hosts(std::string_view imported);

} // namespace ql
