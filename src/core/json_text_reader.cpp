/*
 * Reads JSON text from front to back through one cursor, pos_, which every read moves past what it
 * accepted. Most reads start with peek(), which skips white space and shows the next byte without
 * consuming it. Callers walk containers by pairing begin_array or begin_object with the matching
 * next call, which gives the nesting level back at the closing bracket. Failures return a message
 * whose line and column are worked out from pos_ at that moment, so where the cursor stands when
 * an error is built decides the place reported.
 */
#include "core/json_text_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "core/json_escape.h"
#include "core/json_value.h"
#include "core/unicode.h"

namespace ql {

std::string JsonNumber::describe() const {
    switch (kind) {
    case Kind::Unsigned: return fmt::format("integer `{}`", u);
    case Kind::Negative: return fmt::format("integer `{}`", i);
    default: return fmt::format("floating point `{}`", float_for_message(f));
    }
}

namespace {

// Only the four bytes JSON allows; std::isspace would also accept vertical tab and form feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // 0xC0 and 0xC1 could only begin overlong forms and bytes above 0xF4 only code points past
    // U+10FFFF, so neither starts a sequence.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule out everything: E0 80 80 decodes to 0, below the three-byte
    // minimum, and ED A0 80 to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

} // namespace

JsonTextReader::Position JsonTextReader::position_at(std::size_t end) const {
    Position p{1, 0};
    for (std::size_t i = 0; i < end && i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '\n') {
            ++p.line;
            p.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++p.column; // continuation bytes belong to the character before them
        }
    }
    return p;
}

std::string JsonTextReader::at(std::string_view message, std::size_t end) const {
    const auto p = position_at(end);
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

// pos_ bytes have been consumed, so the place is that of the last one. Callers that want to blame
// a byte step over it first.
std::string JsonTextReader::error(std::string_view message) const { return at(message, pos_); }

std::string JsonTextReader::peek_error(std::string_view message) {
    (void)peek();
    // Counts one byte more than was consumed, so the place is that of the byte peek() shows; at
    // the end of the text there is none to add.
    return at(message, pos_ < text_.size() ? pos_ + 1 : pos_);
}

std::optional<char> JsonTextReader::peek() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

Result<void> JsonTextReader::enter() {
    // Tested before the bracket is consumed, so the message points at the bracket that is too
    // deep: with one level, "[[" fails at column 2.
    if (depth_ == 0) return err(peek_error("recursion limit exceeded"));
    --depth_;
    return {};
}

// The caller has consumed the first letter, so "null" arrives here as "ull". What follows the word
// is not looked at: in "nullx" the x is left for the next read to refuse.
Result<void> JsonTextReader::read_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ >= text_.size()) return err(error("EOF while parsing a value"));
        if (text_[pos_] != expected) {
            ++pos_;
            return err(error("expected ident"));
        }
        ++pos_;
    }
    return {};
}

Result<void> JsonTextReader::read_null() {
    // An empty optional differs from every char, so the end of the text also lands here as
    // "expected value".
    if (peek() != 'n') return err(peek_error("expected value"));
    ++pos_;
    return read_ident("ull");
}

Result<bool> JsonTextReader::read_bool() {
    const auto c = peek();
    if (c == 't') {
        ++pos_;
        TRY(read_ident("rue"));
        return true;
    }
    if (c == 'f') {
        ++pos_;
        TRY(read_ident("alse"));
        return false;
    }
    return err(peek_error("expected value"));
}

Result<JsonNumber> JsonTextReader::read_number() {
    (void)peek();
    // The JSON grammar is checked by hand first and the accepted span converted afterwards,
    // because from_chars alone would take forms JSON forbids, such as "01".
    const std::size_t start = pos_;
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    // Steps over the offending byte so that error() points at it: "-x" is reported at column 2.
    auto eof_or_invalid = [&]() -> std::string {
        if (pos_ >= text_.size()) return error("EOF while parsing a value");
        ++pos_;
        return error("invalid number");
    };
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return err(eof_or_invalid());
    if (text_[pos_] == '0') {
        // A leading zero must stand alone before the fraction or exponent, so "0.5" passes and
        // "01" is refused at its second digit.
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
            return err(error("invalid number"));
        }
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return err(eof_or_invalid());
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return err(eof_or_invalid());
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    JsonNumber n;
    // The limits are those of the two types: 18446744073709551615 is still Unsigned and
    // -9223372036854775808 still Negative, while one step beyond either falls through to the
    // double below. "-0" stays an integer here and loses its sign.
    if (!is_float) {
        if (negative) {
            std::int64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                n.kind = JsonNumber::Kind::Negative;
                n.i = v;
                return n;
            }
        } else {
            std::uint64_t v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                n.kind = JsonNumber::Kind::Unsigned;
                n.u = v;
                return n;
            }
        }
        // Too wide for 64 bits: read as a float, as the integer's nearest double.
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow rounds to zero; overflow is refused.
        bool tiny = false;
        // from_chars gives the same code for too large and too small, so the exponent's sign tells
        // them apart: 1e-400 becomes 0, -1e-400 becomes -0.0 and 1e400 is refused.
        for (const char* p = first; p < last; ++p)
            if (*p == 'e' || *p == 'E') tiny = p + 1 < last && p[1] == '-';
        if (!tiny) return err(error("number out of range"));
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
        return err(error("number out of range"));
    }
    n.kind = JsonNumber::Kind::Float;
    n.f = d;
    return n;
}

Result<std::uint32_t> JsonTextReader::read_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        // The byte is consumed before it is tested, so "invalid escape" points at the bad digit.
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xE9.
        const char c = text_[pos_++];
        const int digit = hex_digit(c);
        if (digit < 0) return err(error("invalid escape"));
        v = (v << 4) | static_cast<std::uint32_t>(digit);
    }
    return v;
}

Result<std::string> JsonTextReader::read_string() {
    if (peek() != '"') return err(peek_error("expected value"));
    ++pos_;
    // Room for the whole value at once: its text is never longer than the string's part of the
    // input, and a buffer that never grows leaves no copy of a secret in a freed block.
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    std::string out;
    out.reserve(std::min(end, text_.size()) - pos_);
    for (;;) {
        // Copy the plain run up to the next quote, backslash or control byte in one go.
        std::size_t run = pos_;
        while (run < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c < 0x80) {
                ++run;
                continue;
            }
            const auto len = utf8_sequence(text_, run);
            if (len == 0) {
                // Puts the cursor just past the first byte of the bad sequence, which is then the
                // place reported.
                pos_ = run + 1;
                return err(error("invalid unicode code point"));
            }
            run += len;
        }
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        const char c = text_[pos_++];
        if (c == '"') return out;
        // The run stops only at a quote, a backslash, a control byte or the end, so whatever is
        // left here is a control byte.
        if (c != '\\') return err(error("control character (\\u0000-\\u001F) found while parsing a string"));
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        const char e = text_[pos_++];
        if (const int byte = escaped_byte(e); byte >= 0) {
            out.push_back(static_cast<char>(byte));
            continue;
        }
        if (e != 'u') return err(error("invalid escape"));
        std::uint32_t cp = TRY(read_hex4());
        // A low surrogate may only come second, after a high one, so meeting it first is an error.
        if (is_low_surrogate(cp)) return err(error("lone leading surrogate in hex escape"));
        if (is_high_surrogate(cp)) {
            for (const char expected : {'\\', 'u'}) {
                if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
                if (text_[pos_++] != expected) return err(error("unexpected end of hex escape"));
            }
            const std::uint32_t low = TRY(read_hex4());
            if (!is_low_surrogate(low)) return err(error("lone leading surrogate in hex escape"));
            cp = surrogate_pair(cp, low);
        }
        append_utf8(out, cp);
    }
}

Result<void> JsonTextReader::skip_value() {
    // Its own stack of open brackets, so a skipped value may nest to any depth.
    std::vector<char> open;
    // Each turn reads one value. Inside the switch, continue means a bracket was opened and its
    // first value comes next; break means a value is complete and the inner loop decides what
    // follows. For {"a":[1]} the stack grows to { and [, then after the 1 the inner loop pops both
    // and returns.
    for (;;) {
        // A value.
        const auto c = peek();
        if (!c) return err(error("EOF while parsing a value"));
        switch (*c) {
        case '{':
            ++pos_;
            // An empty object is already a complete value, so it is never put on the stack.
            if (peek() == '}') {
                ++pos_;
                break;
            }
            open.push_back('{');
            {
                const auto k = peek();
                if (!k) return err(error("EOF while parsing an object"));
                if (*k != '"') return err(peek_error("key must be a string"));
                // Read only to check its syntax; the text is dropped and repeated keys pass.
                TRY(read_string());
                TRY(read_colon());
            }
            continue;
        case '[':
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                break;
            }
            if (!peek()) return err(error("EOF while parsing a list"));
            open.push_back('[');
            continue;
        case '"': TRY(read_string()); break;
        case 't':
        case 'f': TRY(read_bool()); break;
        case 'n': TRY(read_null()); break;
        default:
            if (*c == '-' || is_digit(*c)) TRY(read_number());
            else return err(peek_error("expected value"));
        }
        // After a value: close what is complete, or step to the next element or member.
        for (;;) {
            // The outermost value is complete. The cursor stands right behind it, with no white
            // space skipped, so offset() is the value's end.
            if (open.empty()) return {};
            const auto n = peek();
            if (open.back() == '[') {
                if (!n) return err(error("EOF while parsing a list"));
                if (*n == ']') {
                    ++pos_;
                    open.pop_back();
                    // The closed list is itself a finished value of whatever encloses it, so the
                    // same test runs again one level up.
                    continue;
                }
                if (*n != ',') return err(peek_error("expected `,` or `]`"));
                ++pos_;
                const auto after = peek();
                if (!after) return err(error("EOF while parsing a value"));
                if (*after == ']') return err(peek_error("trailing comma"));
                break;
            }
            if (!n) return err(error("EOF while parsing an object"));
            if (*n == '}') {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (*n != ',') return err(peek_error("expected `,` or `}`"));
            ++pos_;
            // The next key and its colon are consumed here, because the outer loop expects to
            // start at a value.
            const auto k = peek();
            if (!k) return err(error("EOF while parsing a value"));
            if (*k == '}') return err(peek_error("trailing comma"));
            if (*k != '"') return err(peek_error("key must be a string"));
            TRY(read_string());
            TRY(read_colon());
            break;
        }
    }
}

std::string JsonTextReader::invalid_type(std::string_view expected) {
    const auto c = peek();
    if (!c) return error("EOF while parsing a value");
    std::string met;
    switch (*c) {
    case '[': ++pos_; met = "sequence"; break;
    case '{': ++pos_; met = "map"; break;
    case '"': {
        auto s = read_string();
        if (!s) return s.error();
        met = "string " + quote_for_message(*s);
        break;
    }
    case 'n': {
        if (auto r = read_null(); !r) return r.error();
        met = "null";
        break;
    }
    case 't':
    case 'f': {
        auto b = read_bool();
        if (!b) return b.error();
        met = fmt::format("boolean `{}`", *b);
        break;
    }
    default:
        if (*c == '-' || is_digit(*c)) {
            auto n = read_number();
            if (!n) return n.error();
            met = n->describe();
        } else {
            return peek_error("expected value");
        }
    }
    return error(fmt::format("invalid type: {}, expected {}", met, expected));
}

Result<void> JsonTextReader::begin_array() {
    if (peek() != '[') return err(peek_error("expected value"));
    TRY(enter());
    ++pos_;
    return {};
}

// The caller starts with first set to true and passes the same variable on each call; once it is
// cleared, a comma is demanded before each further element. For "[,]" the first call returns true
// and the comma is left for the value's own read to refuse.
Result<bool> JsonTextReader::array_next(bool& first) {
    auto c = peek();
    if (c == ']') {
        ++pos_;
        leave();
        return false;
    }
    if (!c) return err(error("EOF while parsing a list"));
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return err(peek_error("expected `,` or `]`"));
    ++pos_;
    c = peek();
    if (!c) return err(error("EOF while parsing a value"));
    if (*c == ']') return err(peek_error("trailing comma"));
    return true;
}

// For a caller that has taken all the elements it wants: a further element is an error, reported
// as "trailing characters" at that element rather than at the comma.
Result<void> JsonTextReader::end_array() {
    auto c = peek();
    if (!c) return err(error("EOF while parsing a list"));
    if (*c == ']') {
        ++pos_;
        leave();
        return {};
    }
    if (*c == ',') {
        ++pos_;
        if (peek() == ']') return err(peek_error("trailing comma"));
    }
    return err(peek_error("trailing characters"));
}

Result<void> JsonTextReader::begin_object() {
    if (peek() != '{') return err(peek_error("expected value"));
    TRY(enter());
    ++pos_;
    return {};
}

Result<bool> JsonTextReader::object_next(bool& first) {
    auto c = peek();
    if (c == '}') {
        ++pos_;
        leave();
        return false;
    }
    if (!c) return err(error("EOF while parsing an object"));
    if (first) {
        first = false;
    } else {
        if (*c != ',') return err(peek_error("expected `,` or `}`"));
        ++pos_;
        c = peek();
        if (!c) return err(error("EOF while parsing a value"));
        if (*c == '}') return err(peek_error("trailing comma"));
    }
    // Unlike array_next, this also checks how the next item starts, so a key that is not a string
    // gets its own message before read_key() runs.
    if (*c != '"') return err(peek_error("key must be a string"));
    return true;
}

Result<std::string> JsonTextReader::read_key() { return read_string(); }

Result<void> JsonTextReader::read_colon() {
    const auto c = peek();
    if (!c) return err(error("EOF while parsing an object"));
    if (*c != ':') return err(peek_error("expected `:`"));
    ++pos_;
    return {};
}

Result<void> JsonTextReader::expect_end() {
    if (peek()) return err(peek_error("trailing characters"));
    return {};
}

} // namespace ql
