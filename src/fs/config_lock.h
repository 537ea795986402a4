#pragma once
// The lock of the configuration store. It guards servers.toml and known_hosts against lost
// updates, within the process and between processes on one profile: every read-modify-write of
// either file holds it from before the read until the write has returned. Not re-entrant: a
// holder never calls anything that takes it. A holder that unwinds releases it, and later
// holders proceed as usual.
#include <mutex>

#include "fs/process_lock.h"

namespace ql {

// Its lock file is servers.lock beside servers.toml.
ProcessLock& config_lock();

// Holds config_lock for the scope.
[[nodiscard]] inline std::unique_lock<ProcessLock> lock_config() { return std::unique_lock<ProcessLock>(config_lock()); }

} // namespace ql
