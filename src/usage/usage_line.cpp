/*
 * Turns one log line into an instant, ids, a model and token counts in a single pass over its
 * JSON, building no document. The scanner checks the grammar of values nobody wants as well, so a
 * line broken at any point gives nothing. Objects are read through callbacks: each gets a key with
 * the scanner before the value, and must consume that value. The reader's buffers are shared by
 * the nested levels and reused by the next line, so a reader serves one line at a time.
 */
#include "usage/usage_line.h"

#include <cstdint>
#include <cstring>

#include "core/unicode.h"

namespace ql {
namespace {

// Bytes that end the plain run of a JSON string: the quote, the backslash and control bytes.
constexpr auto kStringStop = [] {
    // A function cannot return a plain array, so a struct carries the table out of the lambda.
    struct Table {
        bool stop[256] = {};
    } t;
    // Bytes from 0x80 up stay plain: UTF-8 text passes through here without being checked.
    for (int c = 0; c < 0x20; ++c) t.stop[c] = true;
    t.stop[static_cast<unsigned char>('"')] = true;
    t.stop[static_cast<unsigned char>('\\')] = true;
    return t;
}();

// Gives -1 for anything but a hex digit. hex4() turns that into a failure; decode() relies on the
// check having been made.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number forms that matter here: a count is a plain non-negative integer that fits 64 bits.
struct Number {
    // False for a valid number that is negative, has a fraction or exponent, or overflows; value
    // is then 0.
    bool count = false;
    std::uint64_t value = 0;
};

// One pass over a JSON text. Every step returns false at the first byte that breaks the grammar.
class Scanner {
public:
    // Text and stack are borrowed and must outlive the scanner, as must the text for any raw view
    // it hands out.
    Scanner(std::string_view text, std::string& stack) : p_(text.data()), end_(text.data() + text.size()), stack_(stack) {}

    bool at_end() const { return p_ == end_; }
    // The zero byte given at the end starts no JSON value, so callers can compare the result
    // without a bounds check.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }

    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool take(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // A string at p_; raw is its text between the quotes, escapes tells whether it holds any.
    bool string(std::string_view& raw, bool& escapes) {
        if (!take('"')) return false;
        const char* start = p_;
        escapes = false;
        for (;;) {
            // Whole words go first; the byte loop below then finds the exact stop inside the word
            // that held one, or covers a tail shorter than eight bytes.
            skip_plain_words();
            while (p_ < end_ && !kStringStop.stop[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '"') break;
            if (c != '\\') return false; // a raw control byte
            escapes = true;
            if (!escape()) return false;
        }
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }

    // A string's value, unescaped.
    bool string_value(std::string& out) {
        std::string_view raw;
        bool escapes;
        if (!string(raw, escapes)) return false;
        // Without escapes the raw text already is the value.
        if (!escapes) out.assign(raw);
        else decode(raw, out);
        return true;
    }

    // False only for broken grammar: a valid number that is no count still returns true and is
    // stepped over.
    bool number(Number& n) {
        const char* start = p_;
        const bool negative = take('-');
        if (p_ == end_) return false;
        // No digit is taken after a leading zero. In 012 the scan ends before the 1, where the
        // caller wants a comma or a closing bracket and fails.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        const char* int_end = p_;
        bool plain = true;
        if (take('.')) {
            plain = false;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            plain = false;
            ++p_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        n = {};
        if (plain && !negative) {
            std::uint64_t v = 0;
            for (const char* q = start; q < int_end; ++q) {
                const auto d = static_cast<std::uint64_t>(*q - '0');
                // v * 10 + d fits exactly when v <= (UINT64_MAX - d) / 10. With v =
                // 1844674407370955161, a last digit of 5 has that same limit and gives UINT64_MAX,
                // while a 6 lowers the limit to 1844674407370955160 and is refused.
                if (v > (UINT64_MAX - d) / 10) return true; // too large: not a count
                v = v * 10 + d;
            }
            n = {true, v};
        }
        return true;
    }

    // Any value, checked and stepped over without recursion.
    bool skip_value() {
        // The stack holds the closing bracket each open container waits for. Entries below base
        // belong to whoever called, so the value is complete once the size is back at base. For
        // {"a":[1]} it grows to }], and after the 1 both are popped in turn.
        const std::size_t base = stack_.size();
        for (;;) {
            ws();
            if (p_ == end_) return false;
            switch (*p_) {
            case '{':
                ++p_;
                ws();
                // An empty container is already an ended value, so it goes straight to the closing
                // loop with nothing pushed.
                if (take('}')) break;
                stack_.push_back('}');
                // Consumes the key and its colon, so the next turn starts at the member's value.
                if (!member_key()) return false;
                continue;
            case '[':
                ++p_;
                ws();
                if (take(']')) break;
                stack_.push_back(']');
                continue;
            case '"': {
                std::string_view raw;
                bool escapes;
                if (!string(raw, escapes)) return false;
                break;
            }
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default: {
                Number n;
                if (!number(n)) return false;
            }
            }
            // A value ended: close containers, or go on to the next element.
            for (;;) {
                if (stack_.size() == base) return true;
                ws();
                if (take(',')) {
                    // After a comma an object needs a key and an array a value, so a trailing
                    // comma fails in both: here for an object, on the next turn for an array.
                    if (stack_.back() == '}' && !member_key()) return false;
                    break;
                }
                // The bracket must match the innermost open container, which refuses [1}.
                if (!take(stack_.back())) return false;
                stack_.pop_back();
            }
        }
    }

    // An object's members: on_member(key) is called with the scanner before each value and must
    // consume it. p_ is at the opening brace.
    template <class F>
    bool object(std::string& key_buffer, F&& on_member) {
        if (!take('{')) return false;
        ws();
        if (take('}')) return true;
        for (;;) {
            ws();
            std::string_view raw;
            bool escapes;
            if (!string(raw, escapes)) return false;
            std::string_view key = raw;
            if (escapes) {
                // The key is now a view into key_buffer, which nested objects overwrite. on_member
                // must be done with the key before it scans its value.
                decode(raw, key_buffer);
                key = key_buffer;
            }
            ws();
            if (!take(':')) return false;
            ws();
            if (!on_member(key)) return false;
            ws();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

private:
    // Steps over whole eight-byte words of a string that hold no quote, backslash or control byte
    // (message texts run to tens of kilobytes).
    void skip_plain_words() {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        // Non-zero exactly when some byte of v is zero; the XORs below turn the byte looked for
        // into zero. Only whether there is one matters, not which, so byte order plays no part.
        auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        while (end_ - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            // Subtracting 0x20 sets the top bit of a smaller byte: 0x1f becomes 0xff, while 0x41
            // becomes 0x21. The & ~w drops bytes that had the top bit already, such as those of
            // UTF-8 sequences.
            const std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
            if (below_space | has_zero(w ^ ('"' * ones)) | has_zero(w ^ ('\\' * ones))) return;
            p_ += 8;
        }
    }

    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        // At least one digit is required, which refuses "1." and "1e".
        return p_ != start;
    }

    bool literal(std::string_view word) {
        // The length is compared first so that the view never reaches past the end.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool member_key() {
        ws();
        std::string_view raw;
        bool escapes;
        if (!string(raw, escapes)) return false;
        ws();
        return take(':');
    }

    // Does not move p_, and sets out only on success.
    bool hex4(const char* at, unsigned& out) const {
        if (end_ - at < 4) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(at[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<unsigned>(h);
        }
        out = v;
        return true;
    }

    // One escape at p_ (the backslash); a surrogate must come as a whole pair.
    bool escape() {
        ++p_;
        if (p_ == end_) return false;
        switch (*p_) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            return true;
        case 'u': {
            unsigned u;
            if (!hex4(p_ + 1, u)) return false;
            // Steps over the u and its four digits.
            p_ += 5;
            if (u >= 0xdc00 && u <= 0xdfff) return false;
            if (u >= 0xd800 && u <= 0xdbff) {
                unsigned low;
                // The low half must follow at once as six more bytes, so decode() can read it
                // without checks of its own.
                if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) || low < 0xdc00 || low > 0xdfff)
                    return false;
                p_ += 6;
            }
            return true;
        }
        default:
            return false;
        }
    }

    // Unescapes a string already checked by string().
    static void decode(std::string_view raw, std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // In range, since string() refuses a text that ends in a lone backslash.
            const char e = raw[++i];
            switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto hex = [&](std::size_t at) {
                    unsigned v = 0;
                    for (std::size_t k = at; k < at + 4; ++k) v = v * 16 + static_cast<unsigned>(hex_value(raw[k]));
                    return v;
                };
                char32_t cp = hex(i + 1);
                i += 4;
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (hex(i + 3) - 0xdc00);
                    i += 6;
                }
                append_utf8(out, cp);
                break;
            }
            default: out.push_back(e); // " \ /
            }
        }
    }

    const char* p_;
    const char* end_;
    std::string& stack_;
};

// The keys of a message object (or of a line that serves as its own message).
struct MessageFields {
    // Set by the key alone: a usage that is null or a text still counts as present, with all
    // counts zero.
    bool has_usage = false;
    UsageCounts counts;
    std::string* id = nullptr; // filled when the key holds a text, else cleared
    std::string* model = nullptr;
    bool has_model = false;

    // Writes through id and model, so both must be set first.
    void reset() {
        has_usage = false;
        counts = {};
        id->clear();
        model->clear();
        has_model = false;
    }
};

// A value of another kind clears out instead of leaving it, so a repeated key ends with what its
// last occurrence gives. False only for broken JSON.
bool text_or_clear(Scanner& s, std::string& out, bool* is_text = nullptr) {
    if (s.peek() == '"') {
        if (is_text) *is_text = true;
        return s.string_value(out);
    }
    out.clear();
    if (is_text) *is_text = false;
    return s.skip_value();
}

bool usage_value(Scanner& s, std::string& key_buffer, UsageCounts& counts) {
    // A repeated usage key starts from zero, so the counts of two objects never mix.
    counts = {};
    if (s.peek() != '{') return s.skip_value();
    return s.object(key_buffer, [&](std::string_view key) {
        std::uint64_t* slot = nullptr;
        if (key == "input_tokens") slot = &counts.input;
        else if (key == "output_tokens") slot = &counts.output;
        else if (key == "cache_creation_input_tokens") slot = &counts.cache_write;
        else if (key == "cache_read_input_tokens") slot = &counts.cache_read;
        if (!slot) return s.skip_value();
        const char c = s.peek();
        // Not a number: the count becomes zero, and the value is still checked.
        if (c != '-' && (c < '0' || c > '9')) {
            *slot = 0;
            return s.skip_value();
        }
        Number n;
        if (!s.number(n)) return false;
        *slot = n.count ? n.value : 0;
        return true;
    });
}

// Handles a key of a message object; false only for broken JSON.
bool message_member(Scanner& s, std::string_view key, std::string& key_buffer, MessageFields& m, bool& handled) {
    // When handled comes back false, the scanner is still before the value and the caller must
    // skip it.
    handled = true;
    if (key == "usage") {
        m.has_usage = true;
        return usage_value(s, key_buffer, m.counts);
    }
    if (key == "id") return text_or_clear(s, *m.id);
    if (key == "model") return text_or_clear(s, *m.model, &m.has_model);
    handled = false;
    return true;
}

} // namespace

std::string UsageLine::dedup_key() const {
    // One id is enough for a key: "a:" with only an id, ":b" with only a request id. The empty
    // result means neither is there.
    if (id.empty() && request_id.empty()) return {};
    std::string key;
    key.reserve(id.size() + 1 + request_id.size());
    key += id;
    key += ':';
    key += request_id;
    return key;
}

// The result points to the reader's own line_, which the next read overwrites.
const UsageLine* UsageLineReader::read(std::string_view line) { return read_into(line, line_) ? &line_ : nullptr; }

// On false, out may hold parts of the refused line and must not be used.
bool UsageLineReader::read_into(std::string_view line, UsageLine& out) {
    // A line that broke inside nested containers leaves its brackets behind.
    stack_.clear();
    Scanner s(line, stack_);
    s.ws();

    bool has_timestamp = false;
    bool has_message = false;
    bool message_is_object = false;
    // Keys may come in any order, so whether the line has a message is known only at its end.
    // Until then its own fields are gathered apart, while those of a message go straight into out.
    MessageFields self{.has_usage = false, .counts = {}, .id = &self_id_, .model = &self_model_};
    MessageFields message{.has_usage = false, .counts = {}, .id = &out.id, .model = &out.model};
    self.reset();
    message.reset();
    out.request_id.clear();

    const bool ok = s.object(key_, [&](std::string_view key) {
        if (key == "timestamp") return text_or_clear(s, timestamp_, &has_timestamp);
        if (key == "requestId") return text_or_clear(s, out.request_id);
        if (key == "message") {
            has_message = true;
            // A second message replaces the first wholly, so no id or model of the first stays
            // behind.
            message.reset();
            message_is_object = s.peek() == '{';
            if (!message_is_object) return s.skip_value();
            return s.object(key_, [&](std::string_view inner) {
                bool handled;
                if (!message_member(s, inner, key_, message, handled)) return false;
                return handled || s.skip_value();
            });
        }
        bool handled;
        if (!message_member(s, key, key_, self, handled)) return false;
        return handled || s.skip_value();
    });
    if (!ok) return false;
    s.ws();
    // Anything but whitespace after the object refuses the line, as does a timestamp that is not a
    // text.
    if (!s.at_end() || !has_timestamp) return false;

    const auto instant = parse_rfc3339_lenient(timestamp_);
    if (!instant) return false;
    out.instant = *instant;

    if (has_message) {
        // Once a message key is present, a usage beside it is no substitute for one inside it.
        if (!message_is_object || !message.has_usage) return false;
        out.counts = message.counts;
        out.has_model = message.has_model;
    } else {
        if (!self.has_usage) return false;
        out.counts = self.counts;
        // Swapping avoids a copy. What self_id_ and self_model_ receive is cleared by self.reset()
        // on the next line.
        out.id.swap(self_id_);
        out.model.swap(self_model_);
        out.has_model = self.has_model;
    }
    return true;
}

} // namespace ql
