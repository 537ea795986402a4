#pragma once
// Import: opens an export file with the master password and merges it into this installation:
// key files into `keys`, servers, folders and snippets into servers.toml, secrets into the
// credential store, host keys into known_hosts. It adds and replaces; it never deletes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "bundle/bundle_merge.h"
#include "core/json.h"
#include "core/result.h"
#include "records/bundle.h"

namespace ql {

struct ImportSummary {
    std::uint32_t added = 0;   // bundle servers appended
    std::uint32_t updated = 0; // bundle servers that replaced one of the same id
    std::uint32_t secrets = 0; // secrets the credential store accepted
    std::uint32_t keys = 0;    // key files written
    // Saved servers the import changed, with what changed in each and whether their stored
    // secret was dropped (host, port, user or jump host changed).
    std::vector<ReplacedServer> replaced;

    bool operator==(const ImportSummary&) const = default;
};

// {"added":n,"updated":n,"secrets":n,"keys":n}, then "replaced":[…] when saved servers changed
Json to_json(const ImportSummary& summary);

// The whole import. Nothing changes until the file has been read, opened and parsed; after that
// the steps are separate effects (key files, then servers.toml under config_lock, then secrets,
// then host keys), and a failure ends the import where it happened, keeping what was done.
// A saved server whose host, port, user or jump host the bundle changes loses its stored secret
// before servers.toml is saved (a secret the bundle brings for it is stored afterwards as any
// other), so the secret never reaches the new place; a secret that cannot be removed ends the
// import with servers.toml unchanged.
// More than kMaxImportedServers saved servers afterwards refuses the import.
Result<ImportSummary> read_bundle(std::string_view path, std::string_view password);

// The effects of a bundle already open.
Result<ImportSummary> apply_bundle(const Bundle& bundle);

} // namespace ql
