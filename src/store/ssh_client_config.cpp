/*
 * Reads the configuration text line by line, splits each line into a keyword and a value, and
 * gathers the values into one block per Host line. An open block collects options until the next
 * Host line or the end of the text, and is then added to the result. The small helpers work on
 * views into the input, and text is copied only when it is stored in a block. Bad values never
 * fail the parse: an unusable port, for one, becomes 22.
 */
#include "store/ssh_client_config.h"

#include <charconv>

#include "core/unicode.h"
#include "fs/path_text.h"

namespace ql {

namespace {

// Length of the code point at i when it is Unicode white space, else 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    // Tries 1 to 4 bytes, and the first length that is valid UTF-8 is the whole code point. U+3000
    // (E3 80 80) fails at 1 and 2 and gives 3. Starting on a continuation byte no length is valid,
    // so the result is 0.
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
        const auto chunk = s.substr(i, n);
        if (is_valid_utf8(chunk)) return trim_unicode(chunk).empty() ? n : 0;
    }
    return 0;
}

// Splits at the first white-space character: the part before it and the part after it.
std::pair<std::string_view, std::string_view> split_at_white_space(std::string_view s) {
    // Stepping by single bytes cannot split a character, because white_space_at gives 0 inside
    // one.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (const std::size_t n = white_space_at(s, i)) return {s.substr(0, i), s.substr(i + n)};
    return {s, {}};
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    // Trimming again before each round swallows runs of white space, so no empty word is pushed.
    for (s = trim_unicode(s); !s.empty(); s = trim_unicode(s)) {
        auto [word, rest] = split_at_white_space(s);
        out.push_back(word);
        s = rest;
    }
    return out;
}

// Removes every quote at either end, paired or not; quotes in the middle stay.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Digits with one optional leading plus sign, 0 to 65535; anything else gives 22.
std::uint16_t port_value(std::string_view s) {
    // Only one plus sign goes: "+2222" gives 2222, while "++22" fails the digit check below and
    // gives 22.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 22;
    for (char c : s)
        if (c < '0' || c > '9') return 22;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // "65536" fails the range test, and a number too big for unsigned sets ec; both give 22. "0"
    // is accepted as 0.
    if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return 22;
    return static_cast<std::uint16_t>(value);
}

std::string host_name_of(std::string_view value) {
    // For "*.lan web db" the result is "web"; for "*" alone it is empty.
    for (auto word : words(value))
        if (word.find_first_of("*?") == std::string_view::npos) return std::string(word);
    return {};
}

} // namespace

std::vector<HostBlock> parse_ssh_client_config(std::string_view text) {
    std::vector<HostBlock> blocks;
    std::optional<HostBlock> current;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);

        line = trim_unicode(line);
        if (line.empty() || line.front() == '#') continue;
        auto [keyword, rest] = split_at_white_space(line);
        const std::string_view value = strip_quotes(trim_unicode(rest));

        if (equals_ignoring_ascii_case(keyword, "host")) {
            if (current) blocks.push_back(std::move(*current));
            // Needed even after the move above, which leaves the optional engaged with a
            // moved-from block. A fresh block brings back port 22 and no identity file.
            current.emplace();
            // A Host line of patterns only still opens a block, with an empty name, so its options
            // don't land in the block before it.
            current->name = host_name_of(value);
            continue;
        }
        if (!current) continue; // global options before the first Host line
        // A keyword repeated within a block overwrites the earlier value.
        if (equals_ignoring_ascii_case(keyword, "hostname")) current->host_name = value;
        else if (equals_ignoring_ascii_case(keyword, "user")) current->user = value;
        else if (equals_ignoring_ascii_case(keyword, "port")) current->port = port_value(value);
        else if (equals_ignoring_ascii_case(keyword, "identityfile")) current->identity_file = std::string(value);
    }
    if (current) blocks.push_back(std::move(*current));
    return blocks;
}

std::string expand_identity_file(const std::string& value, const std::filesystem::path& profile) {
    if (value.size() < 2 || !value.starts_with("~/")) return value;
    std::string joined = profile.native();
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    // With a std::string argument the 2 is a start position, not a length: "~/.ssh/id" under
    // "/home/a" becomes "/home/a/.ssh/id".
    joined.append(value, 2);
    return path_text(joined);
    return value;
}

} // namespace ql
