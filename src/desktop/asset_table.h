#pragma once
// The UI's files embedded in the program, each Brotli-compressed, sorted by path, with the
// hashes the content security policy allows scripts by.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace ql {

struct AssetEntry {
    std::string_view path; // absolute, "/index.html"
    const unsigned char* data;
    std::size_t size;     // compressed
    std::size_t raw_size; // decompressed
};

struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes; // of the page's inline scripts
};

struct AssetTable {
    std::span<const AssetEntry> entries;           // sorted by path
    std::span<const std::string_view> script_hashes; // for every page
    std::span<const PageHashes> pages;
    std::string_view nonce_placeholder;

    const AssetEntry* find(std::string_view path) const {
        auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const AssetEntry& e, std::string_view p) { return e.path < p; });
        return it != entries.end() && it->path == path ? &*it : nullptr;
    }
    std::span<const std::string_view> page_hashes(std::string_view page) const {
        for (const auto& p : pages)
            if (p.page == page) return p.hashes;
        return {};
    }
};

// The table generated from the UI build (linked into the desktop program).
const AssetTable& embedded_assets();

} // namespace ql
