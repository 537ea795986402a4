#pragma once
// Export: the configuration's folders, servers and snippets, the servers' stored secrets,
// optionally the key files they name, and the program's known_hosts, sealed with a master
// password into one file. Only reads the store; takes no lock (every writer replaces files whole).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "records/bundle.h"

namespace ql {

// A file a server's key reference names that the export leaves out, and why: it is no private
// key this program reads (or not a regular file, too large, unreadable). A reference to nothing
// is left out without a word.
struct RefusedKeyFile {
    std::string path;
    std::string reason;

    bool operator==(const RefusedKeyFile&) const = default;
};

struct ExportSummary {
    std::uint32_t servers = 0; // every server of the configuration
    std::uint32_t secrets = 0; // members of the bundle's secrets
    std::uint32_t keys = 0;    // key files packed
    std::vector<RefusedKeyFile> refused;

    bool operator==(const ExportSummary&) const = default;
};

// {"servers":n,"secrets":n,"keys":n}, then "refused":[{"path":…,"reason":…}] when any was refused
Json to_json(const ExportSummary& summary);

// The key files an export with keys would pack, in server order, and those it would refuse.
struct KeyFilePlan {
    struct Packed {
        std::string path;              // the file, as the reference resolved
        std::vector<std::string> refs; // the trimmed references that name it
    };
    std::vector<Packed> files;
    std::vector<RefusedKeyFile> refused;
};

// {"files":[{"path":…,"refs":[…]}],"refused":[{"path":…,"reason":…}]}
Json to_json(const KeyFilePlan& plan);

// The plan for the stored configuration (what the export dialog lists before an export).
Result<KeyFilePlan> plan_key_files();

// The whole export. Errors: "master password must not be empty", the load's text, "key
// derivation failed: {}", "encryption failed", "write {path}: {cause}".
Result<ExportSummary> write_bundle(std::string_view path, std::string_view password, bool include_keys);

// The steps, for tests and benchmarks. gather_bundle loads the configuration and collects secrets,
// key files and known_hosts (the caller wipes the result with BundleWipe); the files it refused
// go to `refused` when given.
Result<Bundle> gather_bundle(bool include_keys, std::vector<RefusedKeyFile>* refused = nullptr);
// Writes the sealed file through a temporary sibling renamed onto path, so a failure halfway
// leaves an earlier file at path as it was. Error: "write {path}: {cause}".
Result<void> write_export_file(std::string_view path, std::string_view bytes);

} // namespace ql
