#pragma once
// Merging a bundle's servers, folders and snippets into a configuration. It adds and replaces,
// never removes: a server of the same id is replaced whole, a folder of the same name and a
// snippet of the same id stay as they are.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "records/bundle.h"
#include "records/config.h"

namespace ql {

struct ServerMergeCounts {
    std::uint32_t added = 0;
    std::uint32_t updated = 0;
};

// refs maps a bundle key reference to the keyRef of its imported file; a bundle server whose
// trimmed keyRef is among them points at that file, every other keyRef stays as it came.
ServerMergeCounts merge_bundle_config(Config& config, const Bundle& bundle,
                                      const std::unordered_map<std::string, std::string>& refs);

} // namespace ql
