#pragma once
// One private-key file carried in an export: the key references that stand for it, the file name
// the importer stores it under in `keys`, and its bytes in base64 (not decoded here).
#include <string>
#include <vector>

#include "core/json_text_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace ql {

struct KeyFile {
    std::vector<std::string> refs; // trimmed keyRef texts, not server ids
    std::string name;
    std::string data_b64;

    bool operator==(const KeyFile&) const = default;
};

// The JSON array of key files (an export's `keys`), the reader at the value.
Result<std::vector<KeyFile>> keyfile_from_json(JsonTextReader& reader);

// ,"keys":[{"refs":[...],"name":"id_work","data_b64":"..."}]
void json_field_keys(JsonObjectWriter& object, const std::vector<KeyFile>& keys);

} // namespace ql
