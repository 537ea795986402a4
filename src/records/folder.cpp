/*
 * Reads and writes the `folders` list through the shared list codec, so both directions follow one
 * field table.
 */
#include "records/folder.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Folder>> folder_from_json(JsonTextReader& reader) { return Codec<std::vector<Folder>>::text(reader); }

void json_field_folders(JsonObjectWriter& object, const std::vector<Folder>& folders) {
    Codec<std::vector<Folder>>::write(object.field("folders"), folders);
}

} // namespace ql
