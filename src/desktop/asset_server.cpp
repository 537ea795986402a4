/*
 * Turns a request path into a complete answer. serve_asset finds the table entry, decompresses it,
 * picks the content type by extension and builds the policy text. For an .html entry it also draws
 * a nonce, which has to go into both the body, in place of the table's placeholder, and the
 * policy, or the two would not match. Nothing is cached between calls.
 */
#include "desktop/asset_server.h"

#include <array>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <random>
#include <sys/random.h>

#include "core/base64.h"

namespace ql {

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The order of the list does not matter: the dot is part of the match, so no listed extension
    // is the ending of another.
    for (auto [ext, type] : types)
        if (path.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::string make_style_nonce() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may hand over fewer bytes than asked for, so each round asks only for the rest.
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += std::size_t(n);
    }
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string build_csp(const ContentPolicy& policy, std::span<const std::string_view> script_hashes,
                      std::span<const std::string_view> page_hashes, std::string_view nonce) {
    std::string out;
    // Only directives the policy already has are extended; without a script-src the hashes go
    // nowhere. With nonce abc, style-src 'self' becomes style-src 'self' 'nonce-abc'.
    for (const auto& [directive, sources] : policy) {
        std::string value = sources;
        if (directive == "script-src") {
            for (auto h : script_hashes) value += " " + std::string(h);
            for (auto h : page_hashes) value += " " + std::string(h);
        }
        // A nonce source makes browsers ignore 'unsafe-inline', which would block every style
        // element and attribute the UI's libraries add at run time; it is only added without it.
        if (directive == "style-src" && !nonce.empty() && value.find("'unsafe-inline'") == std::string::npos)
            value += fmt::format(" 'nonce-{}'", nonce);
        if (!out.empty()) out += "; ";
        out += directive + " " + value;
    }
    return out;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size) {
    std::string out(raw_size, '\0');
    // Goes in as the room in out and comes back as the bytes written; a shorter result is refused
    // too, since the rest of out would be zero bytes.
    std::size_t out_size = raw_size;
    auto r = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != raw_size) return err("asset does not decompress");
    return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path) {
    std::string wanted = path.empty() || path == "/" ? "/index.html" : std::string(path);
    const AssetEntry* entry = table.find(wanted);
    if (!entry) {
        // Both "/help" and "/help/" end up at "/help/index.html".
        std::string as_folder = wanted + (wanted.ends_with('/') ? "index.html" : "/index.html");
        entry = table.find(as_folder);
    }
    if (!entry) entry = table.find("/index.html");
    if (!entry) return err("no page in the asset table");

    ServedAsset out;
    out.path = std::string(entry->path);
    out.body = TRY(brotli_decompress(entry->data, entry->size, entry->raw_size));
    // Typed by the entry that answered, not by the request: an unknown "/x.png" falls back to the
    // root page and is sent as HTML.
    out.content_type = content_type_for(entry->path);
    bool page = entry->path.ends_with(".html");
    if (page) {
        out.nonce = make_style_nonce();
        // An empty placeholder would match at every position and the loop would never end.
        if (!table.nonce_placeholder.empty()) {
            for (std::size_t at = 0; (at = out.body.find(table.nonce_placeholder, at)) != std::string::npos;) {
                out.body.replace(at, table.nonce_placeholder.size(), out.nonce);
                // Continues behind the inserted nonce, so inserted text is not searched again.
                at += out.nonce.size();
            }
        }
    }
    out.csp = build_csp(policy, table.script_hashes, page ? table.page_hashes(entry->path) : std::span<const std::string_view>{},
                        out.nonce);
    return out;
}

} // namespace ql
