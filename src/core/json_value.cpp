/*
 * Turns Json values into compact text and checks them into plain C++ types. Writing goes through
 * dump_into, which recurses over the tree, copies ready-made JSON text unchanged and leaves the
 * library only the scalars and strings that need its care. Each json_read function tests the
 * value's kind first and returns either the converted value or a message that describes what was
 * met and what was expected.
 */
#include "core/json_value.h"

#include "core/float_text.h"
#include "core/json_text.h"
#include "core/json_writer.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace ql {

namespace {

std::string dump_scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// No byte to escape or check as UTF-8: below 0x20, at or above 0x80, the quote, the backslash.
// Eight bytes per step; event payloads (base64) are long runs of such text.
bool needs_no_escape(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Subtracting 1 from a zero byte borrows into its top bit, while ~v discards bytes whose top
    // bit was set already.
    auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        // memcpy allows the read at any alignment.
        std::memcpy(&x, s.data() + i, 8);
        // The four tests find bytes from 0x80 up, bytes below 0x20 (0x0A - 0x20 wraps to 0xEA, top
        // bit set), quotes and backslashes. The XOR turns the byte looked for into zero, which
        // has_zero then detects.
        if ((x & highs) || ((x - 0x20 * ones) & ~x & highs) || has_zero(x ^ ('"' * ones)) || has_zero(x ^ ('\\' * ones)))
            return false;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void dump_string(const std::string& s, std::string& out) {
    if (!needs_no_escape(s)) {
        out += dump_scalar(Json(s));
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

// The library's compact form, with plain strings copied instead of escaped byte by byte.
void dump_into(const Json& value, std::string& out) {
    switch (value.type()) {
    case Json::value_t::object: {
        // Must come before the member loop, which would otherwise write the wrapper object with
        // its key instead of the text it carries.
        if (is_json_text(value)) {
            out += json_text_of(value);
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            dump_string(it.key(), out);
            out += ':';
            dump_into(it.value(), out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            dump_into(item, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: dump_string(value.get_ref<const std::string&>(), out); return;
    // The record writers' number form, so a reply that went through a parse keeps their text.
    case Json::value_t::number_float: json_write_f64(out, value.get<double>()); return;
    default: out += dump_scalar(value); return;
    }
}

} // namespace

std::string json_dump(const Json& value) {
    std::string out;
    dump_into(value, out);
    return out;
}

void json_dump_append(std::string& out, const Json& value) { dump_into(value, out); }

namespace {
// The one member of the object that carries a json_text: a key no reply or payload has.
constexpr std::string_view kJsonTextKey = "\x01json-text";
} // namespace

Json json_text(std::string text) {
    Json value = Json::object();
    value[std::string(kJsonTextKey)] = Json(std::move(text));
    return value;
}

bool is_json_text(const Json& value) {
    // The size test precedes begin(), so an empty object is never dereferenced.
    return value.is_object() && value.size() == 1 && value.begin().key() == kJsonTextKey && value.begin()->is_string();
}

const std::string& json_text_of(const Json& value) { return value.begin()->get_ref<const std::string&>(); }

Json json_text_parsed(const Json& value) {
    if (!is_json_text(value)) return value;
    // Parses anew on each call, and throws if the text is not valid JSON.
    return Json::parse(value.begin()->get_ref<const std::string&>());
}

std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string float_for_message(double value) {
    // NaN and infinities must leave here, as shortest_decimal needs digits and an exponent to
    // split. With the full int range 1e21 comes out as "1000000000000000000000.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Never an exponent: the description shows the value as a plain decimal.
    return shortest_decimal(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_for_message(v.get<double>()));
    case Json::value_t::string: return "string " + quote_for_message(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    default: return "map";
    }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Result<std::string> json_read_text(const Json& v) {
    if (!v.is_string()) return err(invalid_type_text(v, "a string"));
    return v.get<std::string>();
}

Result<std::optional<std::string>> json_read_optional_text(const Json& v) {
    // Null reads as absent, while an empty string stays a present value.
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return err(invalid_type_text(v, "a string"));
    return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> json_read_bool(const Json& v) {
    if (!v.is_boolean()) return err(invalid_type_text(v, "a boolean"));
    return v.get<bool>();
}

namespace {

// A whole number that does not fit is an "invalid value": 70000 or -1 for u16. Anything else, even
// 5.0, is an "invalid type".
template <class U>
Result<U> read_unsigned(const Json& v, std::string_view name) {
    // A value built in code may hold a non-negative number as signed.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        // Compared in 64 bits before the cast, which would otherwise turn 65536 into 0 for u16.
        if (n > std::numeric_limits<U>::max())
            return err(fmt::format("invalid value: integer `{}`, expected {}", n, name));
        return static_cast<U>(n);
    }
    // The library counts unsigned numbers as integers too, but those were handled above, so only
    // negative ones get here.
    if (v.is_number_integer())
        return err(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name));
    return err(invalid_type_text(v, name));
}

} // namespace

Result<std::uint16_t> json_read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> json_read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }

float narrow_to_f32(double value) {
    // Halfway between FLT_MAX and the next power of two rounds up to infinity.
    constexpr double overflow = 0x1.ffffffp+127;
    // The limits are settled before the cast because converting a double beyond float's range is
    // undefined. 1e39 becomes infinity; NaN fails both comparisons and passes through the cast.
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

Result<float> json_read_f32(const Json& v) {
    // Unsigned goes first, since is_number_integer() is true for it as well and a value above the
    // int64 maximum would turn negative there. Integers convert straight to float, so they round
    // once and not twice.
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return narrow_to_f32(v.get<double>());
    return err(invalid_type_text(v, "f32"));
}

Result<std::vector<std::string>> json_read_text_list(const Json& v) {
    if (!v.is_array()) return err(invalid_type_text(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    // The first element that is not a string ends the read with its own message, which does not
    // give its index.
    for (const auto& element : v) out.push_back(TRY(json_read_text(element)));
    return out;
}

} // namespace ql
