// fuzz-sources: records/bundle.cpp records/server.cpp records/forward.cpp records/folder.cpp records/snippet.cpp records/key_file.cpp records/settings.cpp records/config.cpp records/toml_written_layout.cpp records/toml_items.cpp records/toml_writer.cpp
// Any bytes either read as a whole Bundle or give one positioned error; a Bundle read is written
// and reads back equal. The skipper accepts exactly the JSON another parser accepts; the bounded
// parse of outside text takes the same, refusing only what nests too deep.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_bounded.h"
#include "core/json_text_reader.h"
#include "records/bundle.h"

namespace {

void check_limits_once() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    // Entered levels stop at the limit; skipped values nest freely without recursion.
    const std::string deep(200000, '[');
    ql::JsonTextReader reader(deep);
    int levels = 0;
    while (reader.begin_array()) ++levels;
    if (levels != ql::JsonTextReader::max_depth) std::abort();
    ql::JsonTextReader again(deep);
    for (int i = 0; i < ql::JsonTextReader::max_depth; ++i) (void)again.begin_array();
    auto over = again.begin_array();
    if (over || !over.error().starts_with("recursion limit exceeded")) std::abort();
    const std::string closed = deep + std::string(200000, ']');
    ql::JsonTextReader skipper(closed);
    if (!skipper.skip_value()) std::abort();
    // The bounded parse stops at its limit without building what lies deeper.
    if (ql::json_parse_bounded(closed)) std::abort();
    const auto levels_text = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    if (!ql::json_parse_bounded(levels_text(ql::kJsonMaxNesting))) std::abort();
    if (ql::json_parse_bounded(levels_text(ql::kJsonMaxNesting + 1))) std::abort();
}

void round_trip(std::string_view text, bool well_formed_part) {
    auto bundle = ql::bundle_from_json(text);
    if (!bundle) {
        if (bundle.error().find(" at line ") == std::string::npos) std::abort();
        return;
    }
    if (!well_formed_part) std::abort(); // a record is only read from well-formed JSON
    std::string written;
    ql::serialize_bundle(*bundle, written);
    auto back = ql::bundle_from_json(written);
    if (!back) std::abort();
    bundle->version = 1; // always written as 1
    if (!(*back == *bundle)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_limits_once();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ql::JsonTextReader reader(text);
    const bool skipped = reader.skip_value() && reader.expect_end();
    // (The other parser skips a byte-order mark and takes a NUL byte for the end of the text.)
    const bool comparable = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
    if (comparable && skipped != ql::Json::accept(text)) std::abort();
    const bool accepted = ql::Json::accept(text);
    const bool bounded = ql::json_parse_bounded(text).has_value();
    if (bounded && !accepted) std::abort();
    const auto opened = std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; });
    if (accepted && !bounded && opened <= ql::kJsonMaxNesting) std::abort();

    // The text itself, and the text in the place of the servers, the key files and the secrets of an
    // otherwise valid bundle, so the record readers see it early (there it may also close the
    // member and add others, so well-formedness is only checked for the text alone).
    round_trip(text, skipped);
    const std::string input(text);
    round_trip(R"({"version":1,"folders":[],"servers":)" + input + R"(,"snippets":[],"secrets":{},"keys":[]})", true);
    round_trip(R"([1,[],[],[],{},)" + input + R"(,null])", true);
    round_trip(R"({"version":1,"folders":[],"servers":[],"snippets":[],"secrets":)" + input + R"(,"keys":[]})", true);
    return 0;
}
