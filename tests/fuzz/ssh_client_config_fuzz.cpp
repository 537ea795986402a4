// fuzz-sources: store/ssh_client_config.cpp fs/path_text.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/unicode.h"
#include "store/ssh_client_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The import only parses text that is valid UTF-8.
    if (!ql::is_valid_utf8(text)) return 0;
    for (const auto& block : ql::parse_ssh_client_config(text)) {
        // A name is one word without patterns.
        if (block.name.find_first_of("*?") != std::string::npos) std::abort();
        if (ql::trim_unicode(block.name) != block.name) std::abort();
        if (block.identity_file) {
            auto expanded = ql::expand_identity_file(*block.identity_file, "/home/u");
            if (!ql::is_valid_utf8(expanded)) std::abort();
        }
    }
    return 0;
}
