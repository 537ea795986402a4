/*
 * Ends the process with a message, and turns a caught exception into answer text.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ql {

void fatal(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // _exit runs no atexit handlers or static destructors and flushes no stdio, hence the flushes
    // above.
    _exit(kFatalExitCode);
}

std::string exception_text(std::exception_ptr failure, std::string_view head, std::string_view joiner) {
    std::string text(head);
    try {
        // failure must not be null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text += joiner;
        text += e.what();
    } catch (...) {
    }
    return text;
}

} // namespace ql
