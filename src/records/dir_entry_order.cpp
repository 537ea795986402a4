/*
 * Orders folder listings by folder flag and lower-cased name. A sort takes one pass that stores
 * lower-cased copies of the non-ASCII names, then compares through positions, so the entries
 * themselves move only once the order is final.
 */
#include "records/dir_entry_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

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

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

} // namespace

void DirEntryKeys::add(std::uint32_t index, std::string_view name) {
    if (is_ascii(name)) return;
    // The slot is the index that push_back is about to fill, so it must be taken first. `index`
    // must be below the count given to the constructor.
    slot_[index] = static_cast<std::uint32_t>(lowered_.size());
    lowered_.push_back(unicode_lower(name));
}

bool DirEntryKeys::less(std::uint32_t i, std::string_view a, std::uint32_t j, std::string_view b) const {
    const bool lower_a = slot_[i] == kAscii, lower_b = slot_[j] == kAscii;
    // A stored copy replaces the caller's text and is already lower-case; an ASCII name is folded
    // byte by byte in the loop.
    if (!lower_a) a = lowered_[slot_[i]];
    if (!lower_b) b = lowered_[slot_[j]];
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char ca = static_cast<unsigned char>(a[k]), cb = static_cast<unsigned char>(b[k]);
        if (lower_a) ca = ascii_lower(ca);
        if (lower_b) cb = ascii_lower(cb);
        if (ca != cb) return ca < cb;
    }
    // With equal bytes so far, the shorter name goes first: "ab" before "abc".
    return a.size() < b.size();
}

void sort_dir_entries(std::vector<FileEntry>& entries) {
    const auto order = dir_entry_order(
        entries.size(), [&](std::size_t i) { return std::string_view(entries[i].name); },
        [&](std::size_t i) { return entries[i].isDir; });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    // `order` holds each position once, so no entry is moved twice.
    for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

} // namespace ql
