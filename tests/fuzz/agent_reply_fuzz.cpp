// fuzz-sources: ssh/agent_protocol.cpp ssh/wire.cpp
#include <cstddef>
#include <cstdint>
#include <span>

#include "ssh/agent_protocol.h"

// Agent replies as they arrive: a key listing, or a sign reply checked against each hash choice.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> body(data, size);
    if (auto ids = ql::agent::parse_identities_answer(body)) (void)ql::agent::identities_answer(*ids);
    for (std::uint32_t flags : {0u, ql::agent::kFlagRsaSha256, ql::agent::kFlagRsaSha512})
        (void)ql::agent::parse_sign_response(body, flags);
    (void)ql::agent::parse_sign_request(body);
    return 0;
}
