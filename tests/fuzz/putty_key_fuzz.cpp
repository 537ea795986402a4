// fuzz-sources: ssh/putty_key.cpp ssh/wire.cpp
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/putty_key.h"

// The first byte chooses whether a passphrase is given; the rest is the file's text. The key
// derivation is capped low so each input stays fast.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool with_passphrase = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ql::PuttyKdfLimits limits{.memory_kib = 64, .passes = 2, .parallelism = 2};
    auto key = ql::decode_putty_key(text, with_passphrase ? std::optional<std::string_view>("pw") : std::nullopt, limits);
    if (key) (void)ql::putty_key_to_openssh(*key);
    return 0;
}
