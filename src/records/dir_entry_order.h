#pragma once
// The order of both folder listings (local and remote): folders first, then by name lower-cased
// with Unicode's full default mapping (final sigma included), compared byte by byte in UTF-8.
// Names that differ only in case compare equal, so a stable sort keeps their order.
#include <cstdint>
#include <functional>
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

// The same order for entries kept in another form: the positions 0..count-1 sorted, entry i
// being a folder when is_dir(i), named name(i).
std::vector<std::uint32_t> dir_entry_order(std::size_t count, const std::function<bool(std::size_t)>& is_dir,
                                           const std::function<std::string_view(std::size_t)>& name);

} // namespace ql
