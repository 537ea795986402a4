#pragma once
// The order of both folder listings, the local one and the remote one: folders first, then by
// name lower-cased with the Unicode default full mapping, compared by code point.
#include <compare>
#include <string>
#include <string_view>

#include "records/file_entry.h"

namespace ql {

// For a stable sort: names that differ only in case compare equal and keep their order.
std::weak_ordering compare_dir_entries(const FileEntry& a, const FileEntry& b);

// Locale-independent full lower-case mapping (expansions and the final-sigma rule included).
// Invalid UTF-8 is lower-cased as far as it reads and otherwise kept as it is.
std::string unicode_full_lower(std::string_view utf8);

} // namespace ql
