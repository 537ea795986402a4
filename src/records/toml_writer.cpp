/*
 * Appends TOML strings and keys to a caller's buffer and turns floats into TOML text. literal_fits
 * picks between a literal form, copied verbatim, and a basic form, escaped by write_basic_body;
 * keys that are not bare use the same escaper. No state is kept between calls.
 */
#include "records/toml_writer.h"

#include <charconv>
#include <cmath>

namespace ql {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool literal_fits(std::string_view text) {
    // Only a backslash earns a literal form: C:\dir becomes 'C:\dir', while it's becomes "it's".
    if (text.find('\\') == std::string_view::npos) return false;
    // A final quote would run into the closing ones and blur where the string ends.
    if (!text.empty() && text.back() == '\'') return false;
    if (text.find("'''") != std::string_view::npos) return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_control(c) && c != '\t' && c != '\n') return false;
    }
    return true;
}

void write_basic_body(std::string& out, std::string_view text, bool raw_line_feeds) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += raw_line_feeds ? "\n" : "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (is_control(c)) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
}

} // namespace

void toml_write_string(std::string& out, std::string_view text) {
    const bool multi_line = text.find('\n') != std::string_view::npos;
    if (literal_fits(text)) {
        if (multi_line) {
            // TOML drops a line feed right after the opening quotes, so this one protects a text
            // that itself starts with a line feed.
            out += "'''\n";
            out += text;
            out += "'''";
        } else if (text.find('\'') != std::string_view::npos) {
            out += "'''";
            out += text;
            out += "'''";
        } else {
            out.push_back('\'');
            out += text;
            out.push_back('\'');
        }
        return;
    }
    if (multi_line) {
        out += "\"\"\"\n";
        write_basic_body(out, text, true);
        out += "\"\"\"";
    } else {
        out.push_back('"');
        write_basic_body(out, text, false);
        out.push_back('"');
    }
}

void toml_write_key(std::string& out, std::string_view key) {
    bool bare = !key.empty();
    for (const char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            bare = false;
    if (bare) {
        out += key;
        return;
    }
    out.push_back('"');
    write_basic_body(out, key, false);
    out.push_back('"');
}

std::string toml_float_text(float value) {
    const double wide = value;
    if (std::isnan(wide)) return std::signbit(wide) ? "-nan" : "nan";
    if (std::isinf(wide)) return wide < 0 ? "-inf" : "inf";
    // In fixed notation the largest float takes 39 digits and the smallest subnormals under 70
    // characters, so the conversion fits.
    char buffer[128];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, wide, std::chars_format::fixed);
    std::string out(buffer, end);
    // Without the point, 3 would read back as an integer, which config_from_written_toml refuses
    // for a float field.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

} // namespace ql
