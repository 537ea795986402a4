#pragma once
// The plain content of an export file. It holds secrets: callers keep it in memory only for as
// long as the export or import needs it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "records/key_file.h"
#include "records/server.h"
#include "records/snippet.h"
#include "records/text_map.h"

namespace ql {

// The one version of the content this program writes and reads.
inline constexpr std::uint32_t kBundleVersion = 1;

struct Bundle {
    std::uint32_t version = kBundleVersion; // written as 1; the importer refuses any other
    std::vector<Folder> folders;
    std::vector<Server> servers;
    std::vector<Snippet> snippets;
    TextMap secrets; // server id -> secret
    std::vector<KeyFile> keys;
    std::optional<std::string> known_hosts; // absent and null both mean none

    bool operator==(const Bundle&) const = default;
};

// The whole decrypted text as one Bundle (object or array form, only white space after it). The
// error ends with " at line L column C"; the importer wraps it as "invalid bundle: {}".
Result<Bundle> bundle_from_json(std::string_view text);

// Compact JSON, keys in record order, `version` always 1.
void serialize_bundle(const Bundle& bundle, std::string& out);

} // namespace ql
