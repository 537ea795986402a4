/*
 * Walks the text once per call, handing each line as a view into the caller's buffer to a filter
 * that copies the ones it keeps, so the results outlive that buffer.
 */
#include "store/known_hosts_lines.h"

#include "core/unicode.h"

namespace ql {

namespace {

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            fn(text);
            return;
        }
        std::string_view line = text.substr(0, lf);
        // The last piece, without a line feed, skips this step: "a\r\n\r\nb\r" gives "a", "" and
        // "b\r".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        text.remove_prefix(lf + 1);
    }
}

} // namespace

std::vector<std::string> split_known_hosts_lines(std::string_view text) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::string> non_blank_lines(std::string_view text) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) {
        if (!trim_unicode(line).empty()) lines.emplace_back(line);
    });
    return lines;
}

std::vector<std::string> lines_without_host_entry(std::string_view text, std::string_view key, std::string_view prefix) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) {
        // The strict size test keeps the index in range and means a line equal to key alone stays.
        // With key "h", "h x" goes and "hh x" stays, unless prefix matches it.
        const bool same_key = line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ';
        if (!same_key && !line.starts_with(prefix)) lines.emplace_back(line);
    });
    return lines;
}

} // namespace ql
