#pragma once
// Merging a bundle's servers, folders and snippets into a configuration. It adds and replaces,
// never removes: a server of the same id is replaced whole, a folder of the same name and a
// snippet of the same id stay as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "records/bundle.h"
#include "records/config.h"

namespace ql {

// One field of a saved server that an imported record changed, both values as text (absent: none).
struct FieldChange {
    std::string field; // the record's key: "host", "port", "startup", …
    std::optional<std::string> from;
    std::optional<std::string> to;

    bool operator==(const FieldChange&) const = default;
};

// A saved server that an imported record of the same id replaced with other values.
struct ReplacedServer {
    std::string id;
    std::string name;                 // as it was saved
    std::vector<FieldChange> changes; // in the record's field order
    // The host, port, user or jump host changed: the secret stored for the server is meant for
    // another place and must not follow it.
    bool retargeted = false;
    bool secret_dropped = false; // filled in by the import once the secret is gone

    bool operator==(const ReplacedServer&) const = default;
};

// {"id":…,"name":…,"changes":[{"field":…,"from":…,"to":…}],"secretDropped":b}
Json to_json(const ReplacedServer& replaced);

struct ServerMergeCounts {
    std::uint32_t added = 0;
    std::uint32_t updated = 0;
    // Saved servers an imported record changed, in the configuration's order (unchanged ones are
    // not listed).
    std::vector<ReplacedServer> replaced;
};

// The fields of a server record that differ, in field order.
std::vector<FieldChange> server_changes(const Server& before, const Server& after);

// refs maps a bundle key reference to the keyRef of its imported file; a bundle server whose
// trimmed keyRef is among them points at that file, every other keyRef stays as it came.
ServerMergeCounts merge_bundle_config(Config& config, const Bundle& bundle,
                                      const std::unordered_map<std::string, std::string>& refs);

} // namespace ql
