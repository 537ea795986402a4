/*
 * Converts records from TOML, parsed JSON and JSON text, and back to JSON text, by walking a
 * compile-time tuple of fields. A reader turns each key into an index with field_index, marks it
 * in a Seen bitset, and lets visit_field hand the item to the Codec of the member's type. Codecs
 * for nested records and lists call the record readers again, so nesting needs no code of its own.
 * Errors return at once, and TOML errors collect their position and key path on the way out.
 * Spec<R> must be specialised before a template here is instantiated for R.
 */
#pragma once
// The one reading and writing engine behind every record (private to src/records). A record is
// described once, by a field table (key, member, nature) in declared order; the value codecs give
// each member type its TOML, JSON value, JSON text and JSON writer forms. The readers below then
// follow the shared rules: exact keys, unknown keys skipped, first error wins, defaults only for
// absent keys, required keys checked after every member, the array form in declared order.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "core/json.h"
#include "core/json_text_reader.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/result.h"
#include "records/text_map.h"
#include "records/toml_error.h"
#include "records/toml_forms.h"

namespace ql::record {

// Decides only what happens when a field is not given. How a given value is read, null included,
// is up to the member's codec: in JSON text, null gives nullopt for an optional string but is a
// type error for a plain one.
enum class Nature {
    Defaulted,           // absent: the member's initial value
    Optional,            // absent: std::nullopt
    Required,            // absent: "missing field", or "invalid length" in the array form
    OptionalSeqRequired, // absent from an object: none; the array form must still give it
};

// `key` is only a view, so a table must name text that outlives it, such as a string literal.
// value_type is what selects the Codec.
template <class R, class T>
struct Field {
    using record_type = R;
    using value_type = T;
    std::string_view key;
    T R::*member;
    Nature nature;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Nature nature = Nature::Defaulted) {
    return {key, member, nature};
}

// Specialised per record in record_specs.h: expected (the record's name in errors), fields.
template <class R>
struct Spec;

// Derived from the tuple's type, so a row added to a field table also widens Seen, the array form
// and the count in error texts.
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Spec<R>::fields)>>;

// The comma fold runs left to right, which gives the writer and missing_field the declared order.
// The index is passed as an integral_constant, so `f` is instantiated for each field and can still
// compare it with a run-time index.
template <class R, class F, std::size_t... I>
void for_each_field_impl(F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Spec<R>::fields)), ...);
}
template <class R, class F>
void for_each_field(F&& f) {
    for_each_field_impl<R>(f, std::make_index_sequence<field_count<R>>{});
}

// Calls f(field) for the field at a run-time index; f returns a default-constructible result.
template <class R, class F, std::size_t... I>
auto visit_field_impl(std::size_t index, F& f, std::index_sequence<I...>) {
    using Ret = decltype(f(std::get<0>(Spec<R>::fields)));
    // Returned unchanged when no index matches. For a result without a value that means success,
    // so callers must compare the index with field_count first. The `||` fold below stops at the
    // match, so `f` runs at most once.
    Ret out{};
    (void)((index == I ? (out = f(std::get<I>(Spec<R>::fields)), true) : false) || ...);
    return out;
}
template <class R, class F>
auto visit_field(std::size_t index, F&& f) {
    return visit_field_impl<R>(index, f, std::make_index_sequence<field_count<R>>{});
}

template <class R>
std::string_view field_key(std::size_t index) {
    // Stays empty for an index past the last field.
    std::string_view key;
    for_each_field<R>([&](auto i, const auto& f) {
        if (i == index) key = f.key;
    });
    return key;
}

template <class R>
Nature field_nature(std::size_t index) {
    // An index past the last field gives Defaulted, which counts as not required.
    Nature nature = Nature::Defaulted;
    for_each_field<R>([&](auto i, const auto& f) {
        if (i == index) nature = f.nature;
    });
    return nature;
}

// The field a key names, or field_count<R>. Exact bytes; the length is compared first.
template <class R>
std::size_t field_index(std::string_view key) {
    // field_count serves as "not found" and keeps the first match. In a record with only the keys
    // `host` and `port`, "port" gives 1 and "Port" gives 2.
    std::size_t found = field_count<R>;
    for_each_field<R>([&](auto i, const auto& f) {
        if (found == field_count<R> && f.key.size() == key.size() && f.key == key) found = i;
    });
    return found;
}

// One bit per field, set when its key is met; used to find repeated and missing keys.
template <class R>
using Seen = std::bitset<field_count<R>>;

// The first required field (declared order) that was not given.
template <class R>
std::optional<std::string> missing_field(const Seen<R>& seen) {
    // Only Required counts here: an OptionalSeqRequired field left out of an object keeps the
    // member's initial value. If two fields are missing, the one earlier in the table is named,
    // whatever the order of the input.
    std::optional<std::string> out;
    for_each_field<R>([&](auto i, const auto& f) {
        if (!out && !seen[i] && (f.nature == Nature::Required))
            out = fmt::format("missing field `{}`", f.key);
    });
    return out;
}

// An array may stop early only if none of the fields it leaves out has one of these two natures.
inline bool required_in_seq(Nature n) { return n == Nature::Required || n == Nature::OptionalSeqRequired; }

// "invalid length 2, expected struct Server with 18 elements": the array form holds every field.
template <class R>
std::string invalid_length(std::size_t n) {
    constexpr std::size_t count = field_count<R>;
    return fmt::format("invalid length {}, expected {} with {} element{}", n, Spec<R>::expected, count, count == 1 ? "" : "s");
}

// For an array longer than the field table, `n` being its whole size: five values for four fields
// report length 5.
inline std::string fewer_elements(std::size_t n) {
    return fmt::format("invalid length {}, expected fewer elements in array", n);
}

// ---- TOML items ---------------------------------------------------------------------------------

inline std::optional<TomlSpan> toml_span(const toml::node& n) {
    const auto& s = n.source();
    if (s.begin.line == 0) return std::nullopt;
    return TomlSpan{s.begin.line, s.begin.column, s.end.line, s.end.column};
}

// The position is left empty, since only the caller holds the offending item; it supplies one
// through take_position.
inline TomlError toml_fail(std::string message) { return TomlError{std::move(message), std::nullopt, {}}; }

inline TomlError toml_invalid_type(const toml::node& n, std::string_view expected) {
    return toml_fail(fmt::format("invalid type: {}, expected {}", describe_toml_item(&n), expected));
}

// toml++ has separate node types for dates, times and date-times; record_from_toml treats the
// three alike.
inline bool toml_is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

template <class U>
TomlResult<U> toml_unsigned(const toml::node& n, std::string_view name) {
    // Only a TOML integer passes: 22.0 is a float and is reported as a wrong type, not as a value
    // out of range.
    const auto* i = n.as_integer();
    if (!i) return std::unexpected(toml_invalid_type(n, name));
    const std::int64_t v = i->get();
    // The sign is tested first, because the cast to unsigned turns -1 into a huge number. For
    // uint16_t, 65535 passes and 65536 fails, so the final cast loses nothing.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
        return std::unexpected(toml_fail(fmt::format("invalid value: integer `{}`, expected {}", v, name)));
    return static_cast<U>(v);
}

// ---- JSON text values ---------------------------------------------------------------------------

inline bool json_number_start(std::optional<char> c) { return c && (*c == '-' || (*c >= '0' && *c <= '9')); }

template <class U>
Result<U> json_text_unsigned(JsonTextReader& r, std::string_view name) {
    // Looking at the next character before reading lets a string or an object be reported as a
    // wrong type rather than as a malformed number.
    if (!json_number_start(r.peek())) return err(r.invalid_type(name));
    const JsonNumber n = TRY(r.read_number());
    // A Float is refused even if its value is whole; no conversion is tried.
    if (n.kind == JsonNumber::Kind::Float)
        return err(r.error(fmt::format("invalid type: {}, expected {}", n.describe(), name)));
    // A zero of the Negative kind passes and is read as 0; other negatives are out of range.
    if (n.kind == JsonNumber::Kind::Negative && n.i != 0)
        return err(r.error(fmt::format("invalid value: {}, expected {}", n.describe(), name)));
    // `u` is read only for the Unsigned kind. The one other case that gets this far is the
    // negative zero, which has to be given its 0 here.
    const std::uint64_t v = n.kind == JsonNumber::Kind::Unsigned ? n.u : 0;
    if (v > std::numeric_limits<U>::max())
        return err(r.error(fmt::format("invalid value: {}, expected {}", n.describe(), name)));
    return static_cast<U>(v);
}

// ---- Codecs -------------------------------------------------------------------------------------

// A nested record (the primary template); the value types below are specialisations.
template <class T>
struct Codec;

// Declared ahead of their definitions because codecs and record readers call each other.
template <class R>
TomlResult<R> record_from_toml(const toml::node& item);
template <class R>
Result<R> record_from_value(const Json& value);
template <class R>
Result<R> record_from_json(JsonTextReader& reader);
template <class R>
void write_record_json(std::string& out, const R& record);

// The record code calls a codec only by the names toml, value, text and write. A codec for another
// member type must offer those that its record's readers and writer use.
template <>
struct Codec<std::string> {
    static TomlResult<std::string> toml(const toml::node& n) {
        if (const auto* s = n.as_string()) return s->get();
        return std::unexpected(toml_invalid_type(n, "a string"));
    }
    static Result<std::string> value(const Json& v) { return json_read_text(v); }
    static Result<std::string> text(JsonTextReader& r) {
        if (r.peek() != '"') return err(r.invalid_type("a string"));
        return r.read_string();
    }
    static void write(std::string& out, const std::string& v) { json_write_string(out, v); }
};

template <>
struct Codec<std::optional<std::string>> {
    // TOML has no null, so a key that is present gives a text or an error; only an absent key
    // leaves nullopt.
    static TomlResult<std::optional<std::string>> toml(const toml::node& n) {
        return std::optional<std::string>(TRY(Codec<std::string>::toml(n)));
    }
    static Result<std::optional<std::string>> value(const Json& v) { return json_read_optional_text(v); }
    static Result<std::optional<std::string>> text(JsonTextReader& r) {
        // No JSON value but null begins with `n`, so one character is enough to choose the branch.
        if (r.peek() == 'n') {
            TRY(r.read_null());
            return std::optional<std::string>{};
        }
        return std::optional<std::string>(TRY(Codec<std::string>::text(r)));
    }
    // The record writer has already put the key when this runs, so an empty optional must still
    // produce a value.
    static void write(std::string& out, const std::optional<std::string>& v) {
        if (v) json_write_string(out, *v);
        else out += "null";
    }
};

template <>
struct Codec<std::uint16_t> {
    static TomlResult<std::uint16_t> toml(const toml::node& n) { return toml_unsigned<std::uint16_t>(n, "u16"); }
    static Result<std::uint16_t> value(const Json& v) { return json_read_u16(v); }
    static Result<std::uint16_t> text(JsonTextReader& r) { return json_text_unsigned<std::uint16_t>(r, "u16"); }
    static void write(std::string& out, std::uint16_t v) { json_write_u64(out, v); }
};

template <>
struct Codec<std::uint32_t> {
    static TomlResult<std::uint32_t> toml(const toml::node& n) { return toml_unsigned<std::uint32_t>(n, "u32"); }
    static Result<std::uint32_t> value(const Json& v) { return json_read_u32(v); }
    static Result<std::uint32_t> text(JsonTextReader& r) { return json_text_unsigned<std::uint32_t>(r, "u32"); }
    static void write(std::string& out, std::uint32_t v) { json_write_u64(out, v); }
};

template <>
struct Codec<float> {
    static TomlResult<float> toml(const toml::node& n) {
        // An integer is accepted for a float, so 14 and 14.0 read alike. Large ones are rounded:
        // 16777217 has no exact float and becomes 16777216.
        if (const auto* i = n.as_integer()) return static_cast<float>(i->get());
        if (const auto* f = n.as_floating_point()) return narrow_to_f32(f->get());
        return std::unexpected(toml_invalid_type(n, "f32"));
    }
    static Result<float> value(const Json& v) { return json_read_f32(v); }
    static Result<float> text(JsonTextReader& r) {
        if (!json_number_start(r.peek())) return err(r.invalid_type("f32"));
        const JsonNumber n = TRY(r.read_number());
        // Integers are cast straight from their 64-bit form; going through double first could
        // round them twice.
        switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return static_cast<float>(n.u);
        case JsonNumber::Kind::Negative: return static_cast<float>(n.i);
        default: return narrow_to_f32(n.f);
        }
    }
    static void write(std::string& out, float v) { json_write_f32(out, v); }
};

template <>
struct Codec<bool> {
    static TomlResult<bool> toml(const toml::node& n) {
        if (const auto* b = n.as_boolean()) return b->get();
        return std::unexpected(toml_invalid_type(n, "a boolean"));
    }
    static Result<bool> value(const Json& v) { return json_read_bool(v); }
    static Result<bool> text(JsonTextReader& r) {
        const auto c = r.peek();
        // Only the first letter is tested, to tell a wrong type apart; the rest of the word is
        // left to read_bool.
        if (c != 't' && c != 'f') return err(r.invalid_type("a boolean"));
        return r.read_bool();
    }
    static void write(std::string& out, bool v) { json_write_bool(out, v); }
};

// A full specialisation, so that lists of strings do not fall to the vector codec for records,
// which would need a Spec<std::string>.
template <>
struct Codec<std::vector<std::string>> {
    static TomlResult<std::vector<std::string>> toml(const toml::node& n) { return toml_string_list_items(n); }
    static Result<std::vector<std::string>> value(const Json& v) { return json_read_text_list(v); }
    static Result<std::vector<std::string>> text(JsonTextReader& r) {
        if (r.peek() != '[') return err(r.invalid_type("a sequence"));
        TRY(r.begin_array());
        std::vector<std::string> out;
        // `first` is handed to array_next on each turn so that it can tell the first element,
        // which has no comma before it, from later ones.
        bool first = true;
        while (TRY(r.array_next(first))) out.push_back(TRY(Codec<std::string>::text(r)));
        return out;
    }
    static void write(std::string& out, const std::vector<std::string>& list) {
        out.push_back('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out.push_back(',');
            json_write_string(out, list[i]);
        }
        out.push_back(']');
    }
};

template <>
struct Codec<TextMap> {
    static TomlResult<TextMap> toml(const toml::node& n) { return toml_string_map_entries(n); }
    static Result<TextMap> value(const Json& v) {
        if (!v.is_object()) return err(invalid_type_text(v, "a map"));
        TextMap out;
        // Goes by sorted keys, so which of several faulty items is reported does not depend on how
        // the object stores them.
        for (const auto& [key, item] : sorted_items(v)) out.insert_or_assign(*key, TRY(json_read_text(*item)));
        return out;
    }
    static Result<TextMap> text(JsonTextReader& r) {
        if (r.peek() != '{') return err(r.invalid_type("a map"));
        TRY(r.begin_object());
        TextMap out;
        bool first = true;
        while (TRY(r.object_next(first))) {
            std::string key = TRY(r.read_key());
            TRY(r.read_colon());
            // Unlike in a record, a repeated key is no error here: the last value wins, so
            // {"a":"1","a":"2"} gives a = "2".
            out.insert_or_assign(std::move(key), TRY(Codec<std::string>::text(r)));
        }
        return out;
    }
    static void write(std::string& out, const TextMap& map) {
        JsonObjectWriter object(out);
        for (const auto& [key, value] : map) json_write_string(object.field(key), value);
        object.end();
    }
};

// The fallback: a member type without a specialisation is taken to be a record, and one that has
// no Spec fails to compile.
template <class R>
struct Codec {
    static TomlResult<R> toml(const toml::node& n) { return record_from_toml<R>(n); }
    static Result<R> value(const Json& v) { return record_from_value<R>(v); }
    static Result<R> text(JsonTextReader& r) { return record_from_json<R>(r); }
    static void write(std::string& out, const R& v) { write_record_json(out, v); }
};

// A list of records.
template <class R>
struct Codec<std::vector<R>> {
    static TomlResult<std::vector<R>> toml(const toml::node& n) {
        const auto* array = n.as_array();
        if (!array) return std::unexpected(toml_invalid_type(n, "a sequence"));
        return toml_elements(*array);
    }
    static TomlResult<std::vector<R>> toml_elements(const toml::array& array) {
        std::vector<R> out;
        out.reserve(array.size());
        for (const auto& element : array) {
            auto r = record_from_toml<R>(element);
            if (!r) {
                // Gives a place to errors raised without one, such as a missing field, where the
                // table itself is what to point at.
                r.error().take_position(toml_span(element));
                return std::unexpected(std::move(r).error());
            }
            out.push_back(std::move(*r));
        }
        return out;
    }
    static Result<std::vector<R>> value(const Json& v) {
        if (!v.is_array()) return err(invalid_type_text(v, "a sequence"));
        std::vector<R> out;
        out.reserve(v.size());
        // The first faulty element ends the read; the elements already converted are dropped with
        // `out`.
        for (const auto& element : v) out.push_back(TRY(record_from_value<R>(element)));
        return out;
    }
    static Result<std::vector<R>> text(JsonTextReader& r) {
        if (r.peek() != '[') return err(r.invalid_type("a sequence"));
        TRY(r.begin_array());
        std::vector<R> out;
        bool first = true;
        while (TRY(r.array_next(first))) out.push_back(TRY(record_from_json<R>(r)));
        return out;
    }
    static void write(std::string& out, const std::vector<R>& list) {
        out.push_back('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out.push_back(',');
            write_record_json(out, list[i]);
        }
        out.push_back(']');
    }
};

// Visitors receive a field by const reference, so both const and reference must be stripped before
// value_type can be named.
template <class F>
using field_value_t = typename std::remove_cvref_t<F>::value_type;

// ---- Record readers: TOML -----------------------------------------------------------------------

template <class R>
TomlResult<R> toml_table_form(const std::vector<std::pair<const toml::key*, const toml::node*>>& entries) {
    // Starts from the members' initial values, which are what absent Defaulted and Optional fields
    // keep.
    R record{};
    Seen<R> seen;
    for (const auto& [key, item] : entries) {
        const std::string_view name = key->str();
        const std::size_t index = field_index<R>(name);
        // Must come before `seen` is used, as field_count is one past its last bit.
        if (index == field_count<R>) continue;
        if (seen[index]) {
            TomlError e = toml_fail(fmt::format("duplicate field `{}`", name));
            e.take_position(toml_span(*item));
            return std::unexpected(std::move(e));
        }
        seen[index] = true;
        // The lambda is compiled for each field with the codec of that member's type. TRY inside
        // it leaves only the lambda, so the error lands in `r`, where position and key can still
        // be added.
        auto r = visit_field<R>(index, [&](const auto& f) -> TomlResult<void> {
            record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::toml(*item));
            return {};
        });
        if (!r) {
            r.error().take_position(toml_span(*item));
            // Each level puts its own key in front as the error travels outwards: a fault at `b`
            // inside the table `a` gathers b first, then a before it.
            r.error().prepend_key(name);
            return std::unexpected(std::move(r).error());
        }
    }
    // Checked after the loop, so a faulty value is reported ahead of a missing key. The error
    // leaves without a position, because the table's own node is known only to the caller.
    if (auto missing = missing_field<R>(seen)) return std::unexpected(toml_fail(std::move(*missing)));
    return record;
}

template <class R>
TomlResult<R> toml_seq_form(const toml::array& elements) {
    R record{};
    for (std::size_t index = 0; index < field_count<R>; ++index) {
        // The walk goes on past the end of the array, since a later field may still be required.
        if (index >= elements.size()) {
            if (required_in_seq(field_nature<R>(index))) return std::unexpected(toml_fail(invalid_length<R>(index)));
            continue;
        }
        const toml::node& item = *elements.get(index);
        auto r = visit_field<R>(index, [&](const auto& f) -> TomlResult<void> {
            record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::toml(item));
            return {};
        });
        // An element has no key, so only the position is added here.
        if (!r) {
            r.error().take_position(toml_span(item));
            return std::unexpected(std::move(r).error());
        }
    }
    return record; // further elements are dropped unread
}

template <class R>
TomlResult<R> record_from_toml(const toml::node& item) {
    // The order of the entries decides which of several faults is reported, so they come from
    // toml_ordered_entries and not from iterating over the table.
    if (const auto* table = item.as_table()) return toml_table_form<R>(toml_ordered_entries(*table));
    if (const auto* array = item.as_array()) return toml_seq_form<R>(*array);
    // A date-time stands for a table holding none of the record's keys.
    if (toml_is_datetime(item)) return toml_table_form<R>({});
    return std::unexpected(toml_invalid_type(item, Spec<R>::expected));
}

// ---- Record readers: parsed JSON values ---------------------------------------------------------

template <class R>
Result<R> record_from_value(const Json& value) {
    // A parsed value is read without source positions, so errors from here are the message alone.
    R record{};
    if (value.is_object()) {
        Seen<R> seen;
        // In ascending byte order of the keys: that order picks the error among several.
        for (const auto& [key_ptr, item_ptr] : sorted_items(value)) {
            const std::string& key = *key_ptr;
            const Json& item = *item_ptr;
            const std::size_t index = field_index<R>(key);
            if (index == field_count<R>) continue;
            // Serves only the check for missing fields; this form does not look for repeated keys.
            seen[index] = true;
            // The outer TRY is essential: the inner one returns only from the lambda, and without
            // the outer one a failed member would go unnoticed.
            TRY(visit_field<R>(index, [&](const auto& f) -> Result<void> {
                record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::value(item));
                return {};
            }));
        }
        if (auto missing = missing_field<R>(seen)) return err(std::move(*missing));
        return record;
    }
    if (value.is_array()) {
        for (std::size_t index = 0; index < field_count<R>; ++index) {
            if (index >= value.size()) {
                if (required_in_seq(field_nature<R>(index))) return err(invalid_length<R>(index));
                continue;
            }
            const Json& item = value[index];
            TRY(visit_field<R>(index, [&](const auto& f) -> Result<void> {
                record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::value(item));
                return {};
            }));
        }
        // Comes after the fields, so a faulty element is reported ahead of surplus ones. The TOML
        // form drops surplus elements instead.
        if (value.size() > field_count<R>) return err(fewer_elements(value.size()));
        return record;
    }
    return err(invalid_type_text(value, Spec<R>::expected));
}

// ---- Record readers: JSON text ------------------------------------------------------------------

template <class R>
Result<R> record_from_json(JsonTextReader& reader) {
    // peek does not consume the character, so begin_object or begin_array still finds its opening
    // bracket.
    const auto c = reader.peek();
    R record{};
    if (c == '{') {
        TRY(reader.begin_object());
        Seen<R> seen;
        bool first = true;
        while (TRY(reader.object_next(first))) {
            const std::string key = TRY(reader.read_key());
            const std::size_t index = field_index<R>(key);
            if (index == field_count<R>) {
                // The colon and value of an unknown key must still be consumed, or object_next
                // would resume in the middle of the member.
                TRY(reader.read_colon());
                TRY(reader.skip_value());
                continue;
            }
            // Tested before the colon is read, so the error is raised with the reader just past
            // the repeated key and its second value is never parsed.
            if (seen[index]) return err(reader.error(fmt::format("duplicate field `{}`", field_key<R>(index))));
            seen[index] = true;
            TRY(reader.read_colon());
            TRY(visit_field<R>(index, [&](const auto& f) -> Result<void> {
                record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::text(reader));
                return {};
            }));
        }
        if (auto missing = missing_field<R>(seen)) return err(reader.error(*missing));
        return record;
    }
    if (c == '[') {
        TRY(reader.begin_array());
        bool first = true;
        // Set when array_next reports the end, after which it must not be called again. The loop
        // still visits the remaining fields, but only to find a required one.
        bool ended = false;
        for (std::size_t index = 0; index < field_count<R>; ++index) {
            if (!ended && !TRY(reader.array_next(first))) ended = true;
            if (ended) {
                if (required_in_seq(field_nature<R>(index))) return err(reader.error(invalid_length<R>(index)));
                continue;
            }
            TRY(visit_field<R>(index, [&](const auto& f) -> Result<void> {
                record.*f.member = TRY(Codec<field_value_t<decltype(f)>>::text(reader));
                return {};
            }));
        }
        // Every field was filled without meeting the end, so the closing bracket is still unread.
        // With three fields and three elements, array_next returned true three times and never got
        // to it.
        if (!ended) TRY(reader.end_array());
        return record;
    }
    return err(reader.invalid_type(Spec<R>::expected));
}

// ---- JSON writer --------------------------------------------------------------------------------

template <class R>
void write_record_json(std::string& out, const R& record) {
    // Writes every field in table order, including those that hold their defaults. field()
    // supplies the string the codec appends to, so nested records and lists go straight into the
    // same buffer.
    JsonObjectWriter object(out);
    for_each_field<R>([&](auto, const auto& f) {
        Codec<field_value_t<decltype(f)>>::write(object.field(f.key), record.*f.member);
    });
    object.end();
}

} // namespace ql::record
