#pragma once
// servers.toml read whole into a Config and written back whole. Nothing is kept between calls.
// Neither takes config_lock: a caller that changes the file holds it from its load to its save.
#include <cstddef>
#include <string>

#include "core/result.h"
#include "records/config.h"

namespace ql {

// The most servers an import (of a bundle or of the SSH client configuration) may leave saved:
// beyond it every later load of the configuration would grow slow and large.
inline constexpr std::size_t kMaxImportedServers = 10000;

// "too many servers: the import would bring the saved servers to {total}, more than the 10000
// allowed"
std::string too_many_servers_text(std::size_t total);

// The default Config only when the file does not exist; every other failure is reported, so that
// a later save cannot replace the stored servers with defaults. Errors: "read {path}: {cause}",
// "parse {path}: {report}".
Result<Config> load_config_file();

// Errors: "serialize: {}", or write_atomic's texts.
Result<void> save_config_file(const Config& config);

// Removes what saves of servers.toml and known_hosts that never finished (a killed program) left
// beside them, under config_lock (remove_atomic_leftovers). Run once at start, off the main thread.
void remove_config_leftovers();

} // namespace ql
