#pragma once
// The check every hop's host passes before anything connects: a host name goes into the
// resolver, the host-key store's lines and error texts, so it may hold no control character, no
// white space and must not be empty.
#include <string_view>

#include "core/result.h"

namespace ql {

// Nothing, or "invalid host: {host}" with the host quoted and its control characters escaped.
Result<void> check_host_name(std::string_view host);

} // namespace ql
