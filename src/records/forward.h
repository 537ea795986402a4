#pragma once
// A local port forward of a server: listen on 127.0.0.1:localPort, connect to remoteHost:remotePort
// through the SSH connection. All three keys are required; only types and ranges are checked.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ql {

struct Forward {
    std::uint16_t localPort = 0;
    std::string remoteHost;
    std::uint16_t remotePort = 0;

    bool operator==(const Forward&) const = default;
};

// A `forwards` list from a parsed JSON value (command arguments): an array of objects or of
// [localPort, remoteHost, remotePort] arrays. The first faulty element is the error.
Result<std::vector<Forward>> forward_from_value(const Json& value);

} // namespace ql
