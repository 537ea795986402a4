#include "fs/config_lock.h"

namespace ql {

std::mutex& config_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace ql
