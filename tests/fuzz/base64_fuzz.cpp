// fuzz-sources: core/base64.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Whatever decodes must encode back to the same text (the decoder is strict and canonical).
    if (auto decoded = ql::base64_decode(text)) {
        if (ql::base64_encode(*decoded) != text) std::abort();
    }
    // Arbitrary bytes always round-trip.
    auto back = ql::base64_decode(ql::base64_encode(std::span(data, size)));
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
    return 0;
}
