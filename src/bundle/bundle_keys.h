#pragma once
// Imported private-key files, written into the folder `keys` beside servers.toml. The folder is
// made 0700 and each file 0600; a file is created only where nothing exists (no link followed,
// nothing replaced), and a key name never leads outside the folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "records/key_file.h"

namespace ql {

struct KeyImport {
    // A reference text of the bundle to the new keyRef ("keys/{name}").
    std::unordered_map<std::string, std::string> refs;
    std::uint32_t written = 0;
};

// The name a key is stored under: its final component after any "/", "\\" or NUL, and "id_key" when
// nothing usable is left ("", ".", "..").
std::string plain_key_name(std::string_view name);

// Writes every key file in order; nothing is done (no folder made) for an empty list. A name
// whose file already holds other bytes goes to the first free "{name}.{n}" (n from 2), and one
// that already holds the same bytes is taken as written. Errors, each ending the import at that
// key: "create keys dir: {cause}", "invalid key data: {cause}", "write key {path}: {cause}".
Result<KeyImport> import_key_files(const std::vector<KeyFile>& keys, const std::filesystem::path& config_folder);

} // namespace ql
