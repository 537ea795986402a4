/*
 * Shares one lock object across the process, built on first use.
 */
#include "fs/config_lock.h"

#include "fs/config_location.h"

namespace ql {

ProcessLock& config_lock() {
    static ProcessLock lock([] { return config_dir() / "servers.lock"; });
    return lock;
}

} // namespace ql
