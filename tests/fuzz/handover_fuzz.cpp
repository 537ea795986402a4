// fuzz-sources: desktop/handover.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Whatever a peer sends either decodes to texts that encode back to exactly its bytes, or is refused.
    if (auto message = ql::decode_handover(bytes)) {
        if (ql::encode_handover(*message) != bytes) std::abort();
    }
    return 0;
}
