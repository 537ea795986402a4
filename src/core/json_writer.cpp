/*
 * Appends JSON text piece by piece to a string the caller owns, with no tree of values in between.
 * The object writer puts out braces, commas and keys and hands back that same string, to which the
 * caller appends the value. A nested object is a second writer opened on the returned string.
 */
#include "core/json_writer.h"

#include "core/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ql {

void json_write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Plain bytes are copied in runs: for a"b the quote at index 1 flushes a and sets run to
        // 2, and b is copied after the loop.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void json_write_u64(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion fits and ec needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void json_write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

namespace {

template <class F>
std::string float_text(F value) { return shortest_decimal(value, -6, 12); }

} // namespace

std::string json_float_text(float value) { return float_text(value); }
std::string json_float_text(double value) { return float_text(value); }

void json_write_f32(std::string& out, float value) {
    if (!std::isfinite(value)) out += "null";
    else out += float_text(value);
}

void json_write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) out += "null";
    else out += float_text(value);
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

// The caller must append exactly one value before the next field() or end(); nothing here checks
// it.
std::string& JsonObjectWriter::field(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json_write_string(out_, key);
    out_.push_back(':');
    return out_;
}

// There is no destructor to do this, so an object without this call stays unclosed.
void JsonObjectWriter::end() { out_.push_back('}'); }

} // namespace ql
