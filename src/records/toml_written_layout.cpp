// servers.toml in the layout config_to_toml_text writes, read line by line without the general
// TOML reader, which takes about half a second over ten thousand servers. Anything else in the
// text (a comment, another order, a form the writer never uses, a key it does not write) gives up:
// the caller then reads the file the general way. The caller also checks that writing the
// result gives the text back byte for byte, so this reader never decides what a file means.
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_value.h"
#include "core/unicode.h"
#include "records/record_specs.h"
#include "records/toml_forms.h"

namespace ql {
namespace {

struct EmptyList {};
using Value = std::variant<std::string, std::uint64_t, double, bool, std::vector<std::string>, EmptyList>;

class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool done() const { return at_ >= text_.size(); }
    // The next line without its line feed; every line of the layout ends with one.
    std::optional<std::string_view> next() {
        const auto nl = text_.find('\n', at_);
        if (nl == std::string_view::npos) return std::nullopt;
        const auto line = text_.substr(at_, nl - at_);
        at_ = nl + 1;
        return line;
    }
    // The rest of a multi-line string: its body up to the closing quotes, then the rest of that
    // line. The opening line's text after the quotes is already consumed. In a basic string an
    // escaped quote is no part of the closing ones.
    std::optional<std::pair<std::string_view, std::string_view>> until(std::string_view close, bool escapes) {
        std::size_t end = at_;
        for (;;) {
            end = escapes ? text_.find_first_of("\\\"", end) : text_.find(close, end);
            if (end == std::string_view::npos) return std::nullopt;
            if (!escapes || text_.substr(end, close.size()) == close) break;
            end += text_[end] == '\\' ? 2 : 1;
        }
        const auto body = text_.substr(at_, end - at_);
        at_ = end + close.size();
        auto rest = next();
        if (!rest) return std::nullopt;
        return std::pair{body, *rest};
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool hex_value(std::string_view digits, char32_t& out) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    out = v;
    return true;
}

// The body of a basic string (escapes undone); false for anything the writer would not write.
bool unescape(std::string_view body, std::string& out, bool raw_line_feeds) {
    out.clear();
    out.reserve(body.size());
    const std::string_view stops = raw_line_feeds ? std::string_view("\\\"") : std::string_view("\\\"\n");
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The plain run up to the next escape in one piece.
        const auto stop = body.find_first_of(stops, i);
        out.append(body.substr(i, stop - i));
        if (stop == std::string_view::npos) break;
        i = stop;
        if (body[i] != '\\') return false; // a raw quote, or a line feed in a one-line string
        if (++i == body.size()) return false;
        switch (body[i]) {
        case 'b': out.push_back('\b'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'f': out.push_back('\f'); break;
        case 'r': out.push_back('\r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'u': {
            char32_t cp;
            if (body.size() - i < 5 || !hex_value(body.substr(i + 1, 4), cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDFFF) return false;
            append_utf8(out, cp);
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return is_valid_utf8(out);
}

// A string value starting the rest of a line; the text after it must be empty (or, inside an
// array, a comma).
std::optional<std::string> string_value(std::string_view& rest, Lines& lines) {
    std::string out;
    if (rest.starts_with("'''")) {
        rest.remove_prefix(3);
        if (rest.empty()) { // multi-line: the line feed after the quotes is not part of the text
            auto body = lines.until("'''", false);
            if (!body) return std::nullopt;
            rest = body->second;
            out.assign(body->first);
        } else {
            const auto end = rest.find("'''");
            if (end == std::string_view::npos) return std::nullopt;
            out.assign(rest.substr(0, end));
            rest.remove_prefix(end + 3);
        }
        if (rest.starts_with("'")) return std::nullopt;
        return is_valid_utf8(out) ? std::optional(out) : std::nullopt;
    }
    if (rest.starts_with("'")) {
        const auto end = rest.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        out.assign(rest.substr(1, end - 1));
        rest.remove_prefix(end + 1);
        return is_valid_utf8(out) ? std::optional(out) : std::nullopt;
    }
    if (rest.starts_with("\"\"\"")) {
        rest.remove_prefix(3);
        if (!rest.empty()) return std::nullopt;
        auto body = lines.until("\"\"\"", true);
        if (!body || !unescape(body->first, out, true)) return std::nullopt;
        rest = body->second;
        return out;
    }
    if (rest.starts_with("\"")) {
        // The writer escapes every quote, so the first unescaped one ends the string.
        std::size_t end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        if (end >= rest.size() || !unescape(rest.substr(1, end - 1), out, false)) return std::nullopt;
        rest.remove_prefix(end + 1);
        return out;
    }
    return std::nullopt;
}

std::optional<Value> value_of(std::string_view rest, Lines& lines) {
    if (rest == "true") return Value(true);
    if (rest == "false") return Value(false);
    if (rest == "[]") return Value(EmptyList{});
    if (rest == "[") { // one element a line, each indented by four spaces and followed by a comma
        std::vector<std::string> list;
        for (;;) {
            auto line = lines.next();
            if (!line) return std::nullopt;
            if (*line == "]") break;
            if (!line->starts_with("    ")) return std::nullopt;
            std::string_view item = line->substr(4);
            auto text = string_value(item, lines);
            if (!text || item != ",") return std::nullopt;
            list.push_back(std::move(*text));
        }
        if (list.size() < 2) return std::nullopt;
        return Value(std::move(list));
    }
    if (rest.starts_with("[")) {
        std::string_view item = rest.substr(1);
        auto text = string_value(item, lines);
        if (!text || item != "]") return std::nullopt;
        return Value(std::vector<std::string>{std::move(*text)});
    }
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        if (rest.find_first_not_of("0123456789") == std::string_view::npos) {
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
            return Value(v);
        }
        if (rest.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
        double d = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), d);
        if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
        return Value(d);
    }
    auto text = string_value(rest, lines);
    if (!text || !rest.empty()) return std::nullopt;
    return Value(std::move(*text));
}

template <class T>
bool take(T& member, Value& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        auto* s = std::get_if<std::string>(&v);
        if (!s) return false;
        member = std::move(*s);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        auto* b = std::get_if<bool>(&v);
        if (!b) return false;
        member = *b;
        return true;
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>) {
        auto* n = std::get_if<std::uint64_t>(&v);
        if (!n || *n > std::numeric_limits<T>::max()) return false;
        member = static_cast<T>(*n);
        return true;
    } else if constexpr (std::is_same_v<T, float>) {
        auto* d = std::get_if<double>(&v);
        if (!d) return false;
        member = narrow_to_f32(*d);
        return true;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (std::holds_alternative<EmptyList>(v)) {
            member.clear();
            return true;
        }
        auto* l = std::get_if<std::vector<std::string>>(&v);
        if (!l) return false;
        member = std::move(*l);
        return true;
    } else if constexpr (std::is_same_v<T, std::vector<Forward>> || std::is_same_v<T, std::vector<Folder>> ||
                         std::is_same_v<T, std::vector<Server>> || std::is_same_v<T, std::vector<Snippet>>) {
        // Only their emptiness is a key of its own; their items are tables.
        return std::holds_alternative<EmptyList>(v) && member.empty();
    } else {
        return false; // nested records and maps come as tables
    }
}

// One key of a record's table; false for a key it has not, a second time, or a value of
// another type.
template <class R>
struct Table {
    R* record = nullptr;
    record::Seen<R> seen;

    bool set(std::string_view key, Value v) {
        const std::size_t index = record::field_index<R>(key);
        if (index >= record::field_count<R> || seen[index]) return false;
        seen[index] = true;
        return record::visit_field<R>(index, [&](const auto& f) { return take(record->*(f.member), v); });
    }
};

// A bare key, or (a keybinds map key) a basic string.
std::optional<std::string> key_of(std::string_view& line) {
    const auto eq = line.find(" = ");
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string_view key = line.substr(0, eq);
    line.remove_prefix(eq + 3);
    if (key.front() == '"') {
        if (key.size() < 2 || key.back() != '"') return std::nullopt;
        std::string out;
        if (!unescape(key.substr(1, key.size() - 2), out, false)) return std::nullopt;
        return out;
    }
    for (const char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::nullopt;
    return std::string(key);
}

} // namespace

std::optional<Config> config_from_written_toml(std::string_view text) {
    Config config;
    Lines lines(text);
    enum class In { Root, Settings, Keybinds, Folder, Server, Forward, Snippet } in = In::Root;
    Table<Config> root{&config, {}};
    Table<Settings> settings{&config.settings, {}};
    Table<Folder> folder;
    Table<Server> server;
    Table<Forward> forward;
    Table<Snippet> snippet;
    bool had_settings = false, had_keybinds = false;

    while (!lines.done()) {
        auto line = lines.next();
        if (!line) return std::nullopt;
        if (line->empty()) continue;
        if (line->front() == '[') {
            if (*line == "[settings]" && in == In::Root && !had_settings) {
                in = In::Settings;
                had_settings = true;
            } else if (*line == "[settings.keybinds]" && in == In::Settings && !had_keybinds) {
                in = In::Keybinds;
                had_keybinds = true;
            } else if (*line == "[[folders]]" && in != In::Root) {
                folder = {&config.folders.emplace_back(), {}};
                in = In::Folder;
            } else if (*line == "[[servers]]" && in != In::Root) {
                server = {&config.servers.emplace_back(), {}};
                in = In::Server;
            } else if (*line == "[[servers.forwards]]" && (in == In::Server || in == In::Forward)) {
                forward = {&server.record->forwards.emplace_back(), {}};
                in = In::Forward;
            } else if (*line == "[[snippets]]" && in != In::Root) {
                snippet = {&config.snippets.emplace_back(), {}};
                in = In::Snippet;
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view rest = *line;
        auto key = key_of(rest);
        if (!key) return std::nullopt;
        auto value = value_of(rest, lines);
        if (!value) return std::nullopt;
        bool ok = false;
        switch (in) {
        case In::Root: ok = *key != "settings" && root.set(*key, std::move(*value)); break;
        case In::Settings: ok = *key != "keybinds" && settings.set(*key, std::move(*value)); break;
        case In::Keybinds: {
            auto* s = std::get_if<std::string>(&*value);
            ok = s && config.settings.keybinds.emplace(std::move(*key), std::move(*s)).second;
            break;
        }
        case In::Folder: ok = folder.set(*key, std::move(*value)); break;
        case In::Server: ok = server.set(*key, std::move(*value)); break;
        case In::Forward: ok = forward.set(*key, std::move(*value)); break;
        case In::Snippet: ok = snippet.set(*key, std::move(*value)); break;
        }
        if (!ok) return std::nullopt;
    }
    return config;
}

} // namespace ql
