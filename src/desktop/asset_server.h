#pragma once
// Answers a web view's request under the app's origin from the embedded table: unknown paths get
// the page, every answer carries its content type and the content security policy, and a page
// gets a fresh style nonce.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "desktop/asset_table.h"

namespace ql {

// Directive and its sources, in the order they are written.
using ContentPolicy = std::vector<std::pair<std::string, std::string>>;

struct ServedAsset {
    std::string path; // the table entry that answered
    std::string body;
    std::string content_type;
    std::string csp;
    std::string nonce; // empty unless a page
};

std::string content_type_for(std::string_view path);
// 16 random bytes in base64.
std::string make_style_nonce();
// The policy with the script hashes added to script-src and the nonce to style-src (unless that
// allows 'unsafe-inline', which a nonce would switch off).
std::string build_csp(const ContentPolicy& policy, std::span<const std::string_view> script_hashes,
                      std::span<const std::string_view> page_hashes, std::string_view nonce);
Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size);

// path is the request's path without the query ("/" stands for "/index.html").
Result<ServedAsset> serve_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path);

} // namespace ql
