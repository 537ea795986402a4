#pragma once
// Export: the configuration's folders, servers and snippets, the servers' stored secrets,
// optionally the key files they name, and the program's known_hosts, sealed with a master
// password into one file. Only reads the store; takes no lock (every writer replaces files whole).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "records/bundle.h"

namespace ql {

struct ExportSummary {
    std::uint32_t servers = 0; // every server of the configuration
    std::uint32_t secrets = 0; // members of the bundle's secrets
    std::uint32_t keys = 0;    // key files packed

    bool operator==(const ExportSummary&) const = default;
};

// {"servers":n,"secrets":n,"keys":n}
Json to_json(const ExportSummary& summary);

// The whole export. Errors: "master password must not be empty", the load's text, "key
// derivation failed: {}", "encryption failed", "write {path}: {cause}".
Result<ExportSummary> write_bundle(std::string_view path, std::string_view password, bool include_keys);

// The steps, for tests and benchmarks. gather_bundle loads the configuration and collects secrets,
// key files and known_hosts (the caller wipes the result with BundleWipe).
Result<Bundle> gather_bundle(bool include_keys);
// Writes the sealed file through a temporary sibling renamed onto path, so a failure halfway
// leaves an earlier file at path as it was. Error: "write {path}: {cause}".
Result<void> write_export_file(std::string_view path, std::string_view bytes);

} // namespace ql
