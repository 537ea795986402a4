#pragma once
// servers.toml read whole into a Config and written back whole. Nothing is kept between calls.
// Neither takes config_lock: a caller that changes the file holds it from its load to its save.
#include "core/result.h"
#include "records/config.h"

namespace ql {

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
