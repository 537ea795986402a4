#include "records/dir_entry_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

namespace ql {

std::string unicode_lower(std::string_view text) {
    // ASCII lower-cases alike in every mapping, and is what most names are.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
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

std::vector<std::uint32_t> dir_entry_order(std::size_t count, const std::function<bool(std::size_t)>& is_dir,
                                           const std::function<std::string_view(std::size_t)>& name) {
    std::vector<std::string> keys;
    std::vector<bool> dirs;
    keys.reserve(count);
    dirs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(unicode_lower(name(i)));
        dirs.push_back(is_dir(i));
    }
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        if (dirs[x] != dirs[y]) return bool(dirs[x]);
        return keys[x] < keys[y];
    });
    return order;
}

void sort_dir_entries(std::vector<FileEntry>& entries) {
    const auto order = dir_entry_order(
        entries.size(), [&](std::size_t i) { return entries[i].isDir; },
        [&](std::size_t i) { return std::string_view(entries[i].name); });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

} // namespace ql
