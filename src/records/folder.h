#pragma once
// A named group of servers; a server is listed under the folder its `folder` key names.
#include <string>
#include <vector>

#include "core/json_text_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace ql {

struct Folder {
    std::string name; // required

    bool operator==(const Folder&) const = default;
};

// A JSON array of folders from JSON text (the `folders` of an export), the reader at the value.
Result<std::vector<Folder>> folder_from_json(JsonTextReader& reader);

// ,"folders":[{"name":"Work"}]
void json_field_folders(JsonObjectWriter& object, const std::vector<Folder>& folders);

} // namespace ql
