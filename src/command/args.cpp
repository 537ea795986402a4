/*
 * Looks up one key at a time in the arguments object and turns a missing or ill-typed value into a
 * rejection text. required() settles absence first; record() then hands the value to a JSON reader
 * and wraps the reader's error through invalid(). Optional texts go to lookup() directly, since
 * absence is no error there.
 */
#include "command/args.h"

#include <fmt/format.h>

#include "core/json_bounded.h"
#include "core/json_value.h"

namespace ql {

std::string Args::invalid(std::string_view key, std::string_view cause) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

// The pointer leads into object_, so it holds only while the arguments live unchanged. Arguments
// that are no object count as having no keys.
const Json* Args::lookup(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Result<const Json*> Args::required(std::string_view key) const {
    const Json* v = lookup(key);
    // For key host of command open: "invalid args `host` for command `open`: command open missing
    // required key host".
    if (!v) return err(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    return v;
}

Result<void> Args::present(std::string_view key) const {
    TRY(required(key));
    return {};
}

Result<void> Args::check_text(std::string_view key) const {
    const Json* v = TRY(required(key));
    if (!v->is_string()) return err(invalid(key, invalid_type_text(*v, "a string")));
    return {};
}

Result<std::string> Args::text(std::string_view key) const { return record(key, json_read_text); }
Result<bool> Args::boolean(std::string_view key) const { return record(key, json_read_bool); }
Result<std::uint16_t> Args::u16(std::string_view key) const { return record(key, json_read_u16); }
Result<std::uint32_t> Args::u32(std::string_view key) const { return record(key, json_read_u32); }
Result<std::vector<std::string>> Args::text_list(std::string_view key) const { return record(key, json_read_text_list); }

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const Json* v = lookup(key);
    if (!v) return std::optional<std::string>{};
    auto r = json_read_optional_text(*v);
    if (!r) return err(invalid(key, r.error()));
    return r;
}

void Args::wipe_texts() { wipe_json_texts(object_); }

} // namespace ql
