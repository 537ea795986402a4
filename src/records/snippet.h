#pragma once
// A saved command text for the terminal. `name` and `body` are required.
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_text_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace ql {

struct Snippet {
    std::string id;         // "" until the store gives it a UUID
    std::string name;       // required
    std::string body;       // required
    bool sendEnter = false;

    bool operator==(const Snippet&) const = default;
};

// A JSON array of snippets from JSON text (the `snippets` of an export), the reader at the value.
Result<std::vector<Snippet>> snippet_from_json(JsonTextReader& reader);

// A list of snippets from a parsed JSON value (the `save_snippets` argument), by the same keys,
// defaults and forms.
Result<std::vector<Snippet>> snippet_list_from_value(const Json& value);

// {"id":"","name":"ls","body":"ls -la","sendEnter":true}
void serialize_snippet(const Snippet& snippet, std::string& out);
// ,"snippets":[...]
void json_field_snippets(JsonObjectWriter& object, const std::vector<Snippet>& snippets);

} // namespace ql
