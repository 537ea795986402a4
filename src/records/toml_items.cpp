/*
 * Turns items parsed by toml++ into ordered entries, text lists and text maps, and builds the
 * errors a failed read shows. toml_nesting_guard works on the raw text and has to run before
 * toml++ parses it, since the parser's recursion is what it bounds. The other readers work on the
 * parsed tree: the innermost one sets an error's place, and keys are put in front on the way out.
 * render_toml_error then needs the same document text that was parsed, because it looks the faulty
 * line up by number.
 */
#include <algorithm>
#include <fmt/format.h>

#include "core/json_value.h"
#include "records/record_engine.h"

namespace ql {

std::vector<std::pair<const toml::key*, const toml::node*>> toml_ordered_entries(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    out.reserve(table.size());
    for (const auto& [key, node] : table) out.emplace_back(&key, &node);
    // toml++ keeps keys sorted; where each key stands in the source gives the document order.
    // Keys built in code (no place) keep the map's order after the rest.
    auto place = [](const toml::key* key) {
        const auto& b = key->source().begin;
        return b.line == 0 ? std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 0}
                           : std::pair<std::uint64_t, std::uint64_t>{b.line, b.column};
    };
    // Keys without a place compare equal, so only a stable sort keeps them in map order.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return place(a.first) < place(b.first); });
    return out;
}

std::string describe_toml_item(const toml::node* item) {
    // A missing item has no type to ask for, so this test comes first. In the cases below the as_
    // calls cannot give null, because the type has just been matched.
    if (!item) return "Option value";
    switch (item->type()) {
    case toml::node_type::string: return "string " + quote_for_message(item->as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", item->as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", float_for_message(item->as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", item->as_boolean()->get());
    case toml::node_type::array: return "sequence";
    case toml::node_type::none: return "Option value";
    default: return "map"; // tables and date-times
    }
}

TomlResult<std::vector<std::string>> toml_string_list_items(const toml::node& item) {
    const auto* array = item.as_array();
    if (!array) return std::unexpected(record::toml_invalid_type(item, "a sequence"));
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const auto* s = element.as_string();
        if (!s) {
            TomlError e = record::toml_invalid_type(element, "a string");
            // Marks the faulty element instead of the whole list. A place set earlier would be
            // kept, and no index enters the key path.
            e.take_position(record::toml_span(element));
            return std::unexpected(std::move(e));
        }
        out.push_back(s->get());
    }
    return out;
}

TomlResult<TextMap> toml_string_map_entries(const toml::node& item) {
    // A date-time counts as a map, as in describe_toml_item, and reads as one without entries. The
    // test must precede as_table, which gives null for it and would turn it into an error.
    if (record::toml_is_datetime(item)) return TextMap{};
    const auto* table = item.as_table();
    if (!table) return std::unexpected(record::toml_invalid_type(item, "a map"));
    TextMap out;
    // With b = 1 above a = 2, the error names b; plain map order would report a.
    for (const auto& [key, value] : toml_ordered_entries(*table)) {
        const auto* s = value->as_string();
        if (!s) {
            TomlError e = record::toml_invalid_type(*value, "a string");
            e.take_position(record::toml_span(*value));
            // Only the entry's own key is added here; outer keys go in front of it later, so the
            // path ends with this one.
            e.prepend_key(key->str());
            return std::unexpected(std::move(e));
        }
        out.insert_or_assign(std::string(key->str()), s->get());
    }
    return out;
}

namespace {

// The line (1-based) of a document, without its line end.
std::string_view source_line(std::string_view document, std::uint32_t line) {
    // A line past the end gives an empty view. The result points into the document and copies
    // nothing.
    std::size_t start = 0;
    for (std::uint32_t n = 1; n < line; ++n) {
        const auto nl = document.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto end = document.find('\n', start);
    if (end == std::string_view::npos) end = document.size();
    auto text = document.substr(start, end - start);
    // Drops the rest of a CRLF line end, which would otherwise be printed and counted as a
    // character.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): for "é", bytes C3 A9, C3
// counts and A9 does not, giving 1.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

std::optional<TomlError> toml_nesting_guard(std::string_view t) {
    std::size_t line = 1, line_start = 0, dots = 0;
    std::size_t i = 0;
    // Takes the index of the line feed. Strings that span lines must call it too, or later errors
    // would name the wrong line and column.
    auto newline = [&](std::size_t at) {
        ++line;
        line_start = at + 1;
        dots = 0;
    };
    // Skips a string starting at i (a multi-line one ends at the last quote of a run of 3 to 5).
    auto skip_string = [&](char quote) {
        // Near the end of the text substr returns fewer than three characters, so the comparison
        // is simply false.
        const bool multi = t.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
        i += multi ? 3 : 1;
        while (i < t.size()) {
            const char c = t[i];
            // Only double-quoted strings have escapes. Jumping two characters keeps \" from ending
            // the string; an escaped line feed is jumped as well, so it is counted first.
            if (c == '\\' && quote == '"') {
                if (i + 1 < t.size() && t[i + 1] == '\n') newline(i + 1);
                i += 2;
                continue;
            }
            if (c == '\n') {
                // The line feed is left unread, so the main loop counts it once.
                if (!multi) return; // unterminated: the parser reports it
                newline(i);
            }
            if (c == quote && (!multi || t.substr(i, 3) == std::string(3, quote))) {
                i += multi ? 3 : 1;
                // Up to two quotes may stand directly before the closing three. In """a""""" the
                // first three after a match, and the two left over are taken here; otherwise they
                // would be read as a new string.
                for (int extra = 0; multi && extra < 2 && i < t.size() && t[i] == quote; ++extra) ++i;
                return;
            }
            ++i;
        }
    };
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\n') {
            newline(i);
            ++i;
        } else if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            skip_string(c);
        } else {
            // The count rises before the comparison, so 512 dots pass and the 513th stops the
            // scan. Dots in numbers count as well.
            if (c == '.' && ++dots > toml_max_dots_per_line) {
                std::uint32_t column = 1;
                for (std::size_t k = line_start; k < i; ++k)
                    if ((static_cast<unsigned char>(t[k]) & 0xC0) != 0x80) ++column;
                const auto l = static_cast<std::uint32_t>(line);
                return TomlError{fmt::format("keys nest deeper than {} dotted parts in one line", toml_max_dots_per_line),
                                 TomlSpan{l, column, l, column + 1},
                                 {}};
            }
            ++i;
        }
    }
    return std::nullopt;
}

std::string render_toml_error(const TomlError& error, std::string_view document) {
    // Without a place no source line can be shown; keys a and b give "in `a.b`" under the message.
    if (!error.span) {
        std::string out = error.message;
        if (!error.key_path.empty()) {
            std::string path;
            for (const auto& key : error.key_path) {
                if (!path.empty()) path.push_back('.');
                path += key;
            }
            out += fmt::format("\nin `{}`", path);
        }
        return out;
    }
    const TomlSpan& s = *error.span;
    const std::string_view line = source_line(document, s.line);
    const std::size_t line_chars = char_count(line);
    // Keeps column - 1 below from wrapping around when the column is 0.
    const std::size_t column = s.column == 0 ? 1 : s.column;
    std::size_t marks = 1;
    // The end column is exclusive: 5 to 8 on one line gives 3 marks. An item that runs on to later
    // lines is marked to the end of its first: column 4 of a 10-character line gives 7. Otherwise
    // one mark remains.
    if (s.end_line == s.line && s.end_column > column) marks = s.end_column - column;
    else if (s.end_line > s.line && line_chars >= column) marks = line_chars - column + 1;
    const std::string number = std::to_string(s.line);
    const std::string gutter(number.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", s.line, column, gutter,
                       number, line, gutter, std::string(column - 1, ' '), std::string(marks, '^'), error.message);
}

} // namespace ql
