#include "records/dir_entry_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

namespace ql {

std::string unicode_lower(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool compare_dir_entries(const FileEntry& a, const FileEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    // std::string compares as unsigned bytes, a prefix first.
    return unicode_lower(a.name) < unicode_lower(b.name);
}

void sort_dir_entries(std::vector<FileEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(unicode_lower(e.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (entries[x].isDir != entries[y].isDir) return entries[x].isDir;
        return keys[x] < keys[y];
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

} // namespace ql
