#pragma once
// The order of both folder listings (local and remote): folders first, then by name lower-cased
// with Unicode's full default mapping (final sigma included), compared byte by byte in UTF-8.
// Names that differ only in case compare equal, so a stable sort keeps their order.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_entry.h"

namespace ql {

// Full default lower-casing of UTF-8 text (invalid sequences become U+FFFD).
std::string unicode_lower(std::string_view text);

// True when a goes before b.
bool compare_dir_entries(const FileEntry& a, const FileEntry& b);

// A stable sort by compare_dir_entries, lower-casing each name once.
void sort_dir_entries(std::vector<FileEntry>& entries);

// The lower-cased names the order compares, kept only for names that are not ASCII (an ASCII
// name is lower-cased as it is compared): a listing of a hundred thousand names holds no second
// copy of them.
class DirEntryKeys {
public:
    explicit DirEntryKeys(std::size_t count) : slot_(count, kAscii) {}
    void add(std::uint32_t index, std::string_view name);
    // Whether entry i's lower-cased name goes before entry j's (byte by byte, unsigned).
    bool less(std::uint32_t i, std::string_view name_i, std::uint32_t j, std::string_view name_j) const;

private:
    static constexpr std::uint32_t kAscii = UINT32_MAX;
    std::vector<std::uint32_t> slot_;
    std::vector<std::string> lowered_;
};

// The same order for entries kept in another form: the positions 0..count-1 sorted, entry i
// being a folder when is_dir(i), named name(i) (a string_view).
template <class Name, class IsDir>
std::vector<std::uint32_t> dir_entry_order(std::size_t count, Name name, IsDir is_dir) {
    DirEntryKeys keys(count);
    for (std::uint32_t i = 0; i < count; ++i) keys.add(i, name(i));
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const bool dx = is_dir(x), dy = is_dir(y);
        if (dx != dy) return dx;
        return keys.less(x, name(x), y, name(y));
    });
    return order;
}

} // namespace ql
