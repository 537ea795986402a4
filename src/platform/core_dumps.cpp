#include "platform/core_dumps.h"

#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace ql {

namespace {

// The limit at start; written once before any thread or child exists.
rlimit g_start_limit{};
bool g_changed = false;

} // namespace

bool keep_secrets_out_of_core_dumps() {
    if (const char* ask = std::getenv(kCoreDumpsVariable); ask && std::strcmp(ask, "1") == 0) return false;
    if (::getrlimit(RLIMIT_CORE, &g_start_limit) == 0) {
        rlimit none = g_start_limit;
        none.rlim_cur = 0; // the hard limit stays, so a child may have its own back
        ::setrlimit(RLIMIT_CORE, &none);
        g_changed = true;
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return true;
}

void restore_core_limit_in_child() {
    if (g_changed) ::setrlimit(RLIMIT_CORE, &g_start_limit);
}

} // namespace ql
