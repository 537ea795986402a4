// fuzz-sources: records/config.cpp records/toml_written_layout.cpp records/server.cpp records/forward.cpp records/folder.cpp records/snippet.cpp records/settings.cpp records/toml_items.cpp records/toml_writer.cpp
// Any text either reads as a whole Config or gives one rendered error; whatever reads is written
// back, reads again, and a second save gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/config.h"

namespace {

void check_limits_once() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    // Deep nesting is refused by the TOML reader's limit, not by running out of stack.
    auto deep = ql::config_from_toml_text("x = " + std::string(100000, '['));
    if (deep || deep.error().find("nested value depth") == std::string::npos) std::abort();
    std::string key = "a";
    for (int i = 0; i < 100000; ++i) key += ".a";
    auto dotted = ql::config_from_toml_text(key + " = 1");
    if (dotted || dotted.error().find("dotted parts") == std::string::npos) std::abort();
}

void round_trip(std::string_view text) {
    auto config = ql::config_from_toml_text(text);
    if (!config) {
        if (config.error().empty()) std::abort();
        return;
    }
    auto saved = ql::config_to_toml_text(*config);
    if (!saved) std::abort(); // a parsed document holds only UTF-8
    auto again = ql::config_from_toml_text(*saved);
    if (!again) std::abort();
    auto resaved = ql::config_to_toml_text(*again);
    if (!resaved || *resaved != *saved) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_limits_once();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The text as a whole document, and as the keys of a server and of its settings.
    round_trip(text);
    round_trip("[[servers]]\n" + std::string(text));
    round_trip("[settings]\n" + std::string(text));
    return 0;
}
