#pragma once
// Replies whose JSON text is written already, and writing a value into a buffer of the caller's.
#include <string>

#include "core/json.h"

namespace ql {

// The same text appended to out: an envelope around a large reply is written without a copy of it.
void json_dump_append(std::string& out, const Json& value);

// A reply whose JSON text a record writer has already written: json_dump copies the text as it
// stands, so a large reply (ten thousand servers, a folder of a hundred thousand entries) is not
// parsed into values only to be written out again (nor copied: the text is moved in). The text
// must be one JSON value in UTF-8. Nothing looks inside such a value; json_text_parsed gives its
// values to a caller that must.
Json json_text(std::string text);
bool is_json_text(const Json& value);
// The text of a json_text (the value must be one).
const std::string& json_text_of(const Json& value);
// The values of a json_text; any other value as it is.
Json json_text_parsed(const Json& value);

} // namespace ql
