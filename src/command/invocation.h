#pragma once
// One front-end command call on its way from a page (or the headless driver) to the dispatcher.
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/responder.h"

namespace ql {

struct Invocation {
    std::string name;
    Json args;          // the call's arguments object
    std::string window; // label of the calling window ("main", "sftp-…")
    Responder responder;
};

// The rejection of a name that is neither a command nor a host operation.
std::string command_not_found_text(std::string_view name);

} // namespace ql
