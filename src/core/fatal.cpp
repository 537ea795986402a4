#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ql {

void fatal(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    _exit(kFatalExitCode);
}

} // namespace ql
