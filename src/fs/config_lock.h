#pragma once
// The one process-wide lock of the configuration store. It guards servers.toml and known_hosts
// against lost updates within the process: every read-modify-write of either file holds it from
// before the read until the write has returned. Not re-entrant: a holder never calls anything
// that takes it. A holder that unwinds releases it, and later holders proceed as usual.
#include <mutex>

namespace ql {

std::mutex& config_lock();

// Holds config_lock for the scope.
[[nodiscard]] inline std::unique_lock<std::mutex> lock_config() { return std::unique_lock<std::mutex>(config_lock()); }

} // namespace ql
