/*
 * Converts the whole configuration between its TOML text and a Config, and clears away what
 * unfinished writes left behind. Load errors name the path and the step that failed.
 */
#include "store/config_file.h"

#include <fmt/format.h>

#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/path_text.h"
#include "fs/text_file.h"
#include "fs/write_atomic.h"

namespace ql {

std::string too_many_servers_text(std::size_t total) {
    return fmt::format("too many servers: the import would bring the saved servers to {}, more than the {} allowed", total,
                       kMaxImportedServers);
}

Result<Config> load_config_file() {
    const auto path = config_file_path();
    auto text = read_text_file(path);
    if (!text) return err(fmt::format("read {}: {}", path_text(path), text.error()));
    // Two levels: a failed read was returned above, while an empty optional means there is no
    // file.
    if (!text->has_value()) return default_config();
    auto config = config_from_toml_text(**text);
    if (!config) return err(fmt::format("parse {}: {}", path_text(path), config.error()));
    return config;
}

Result<void> save_config_file(const Config& config) {
    const auto path = config_file_path();
    // The text is complete before the file is touched, so a serialization failure leaves the
    // stored one as it was.
    auto text = config_to_toml_text(config);
    if (!text) return err(fmt::format("serialize: {}", text.error()));
    return write_atomic_private(path, *text);
}

void remove_config_leftovers() {
    // Most starts find nothing: they neither take the lock nor make its file.
    if (!has_atomic_leftovers(config_file_path()) && !has_atomic_leftovers(known_hosts_path())) return;
    // A save under way holds this lock, so its temporary file is not taken for a leftover.
    auto held = lock_config();
    remove_atomic_leftovers(config_file_path());
    remove_atomic_leftovers(known_hosts_path());
}

} // namespace ql
