/*
 * Reads and writes an export's `keys` list through the shared list codec, leaving the base64 text
 * as it is.
 */
#include "records/key_file.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<KeyFile>> keyfile_from_json(JsonTextReader& reader) {
    return Codec<std::vector<KeyFile>>::text(reader);
}

void json_field_keys(JsonObjectWriter& object, const std::vector<KeyFile>& keys) {
    Codec<std::vector<KeyFile>>::write(object.field("keys"), keys);
}

} // namespace ql
