/*
 * Checks the embedded web assets and the policy they are served under, using the real asset table
 * and the context built from it. It covers decompression, the fallback to the index page, nonces
 * and script hashes in the content security policy, content types, and the window and operation
 * permissions. The page test follows the browser's path: it serves the page, finds its script tag,
 * serves that script and looks for the script's hash in the page's policy.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <regex>

#include "app_config.h"
#include "core/base64.h"
#include "desktop/asset_server.h"

namespace ql {
namespace {

// Returns the first nonce in the policy, or an empty string when there is none, so a test can
// assert absence by comparing with "".
std::string nonce_in(const std::string& csp) {
    std::smatch m;
    return std::regex_search(csp, m, std::regex("'nonce-([^']+)'")) ? m[1].str() : "";
}

TEST(EmbeddedAssets, EveryEntryDecompressesToItsSize) {
    const AssetTable& t = embedded_assets();
    ASSERT_NE(t.find("/index.html"), nullptr);
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        // Strictly less also rules out two entries with the same path.
        if (i) EXPECT_LT(t.entries[i - 1].path, t.entries[i].path); // sorted for the lookup
        auto body = brotli_decompress(t.entries[i].data, t.entries[i].size, t.entries[i].raw_size);
        EXPECT_TRUE(body) << t.entries[i].path;
    }
}

TEST(EmbeddedAssets, PagesCarryAFreshNonceAndThePolicy) {
    AppContext ctx = build_context(embedded_assets());
    auto a = serve_asset(*ctx.assets, ctx.csp, "/").value();
    auto b = serve_asset(*ctx.assets, ctx.csp, "/index.html").value();
    auto unknown = serve_asset(*ctx.assets, ctx.csp, "/deep/unknown/route").value();
    EXPECT_EQ(a.path, "/index.html");
    EXPECT_EQ(unknown.path, "/index.html");
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    // Two requests for the same page must differ, so the nonce has to be made per response and not
    // once per context.
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.body.find("nonce=\"" + a.nonce + "\""), std::string::npos);
    // 'unsafe-inline' stays in force: a nonce beside it would switch it off.
    EXPECT_EQ(nonce_in(a.csp), "");
    EXPECT_EQ(a.body.find(ctx.assets->nonce_placeholder), std::string::npos);
    EXPECT_TRUE(a.csp.starts_with("default-src 'self'; connect-src 'self' ipc:;")) << a.csp;
    // The built page talks to no development server and cannot be re-based or post a form.
    EXPECT_EQ(a.csp.find("localhost"), std::string::npos) << a.csp;
    EXPECT_NE(a.csp.find("base-uri 'none'"), std::string::npos);
    EXPECT_NE(a.csp.find("form-action 'none'"), std::string::npos);
    EXPECT_NE(a.csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    // Without 'unsafe-inline' in the directive the nonce is added, the counterpart of the page
    // policy above, where it is left out.
    ContentPolicy strict = {{"style-src", "'self'"}};
    EXPECT_EQ(build_csp(strict, {}, {}, "abc"), "style-src 'self' 'nonce-abc'");

    // Every script the page loads is allowed by its SHA-256 as well as by 'self'.
    std::smatch m;
    std::string page = a.body;
    // Excluding > keeps the match inside one tag; group 1 is the src path, which is then requested
    // like any other asset.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("<script[^>]*src=\"([^\"]+)\"")));
    auto script = serve_asset(*ctx.assets, ctx.csp, m[1].str()).value();
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    EXPECT_TRUE(script.nonce.empty());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.body.data()), script.body.size(), digest);
    // The explicit length matters because a digest may contain zero bytes.
    std::string hash = "'sha256-" + base64_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
    // 32 digest bytes encode to 44 symbols; the opening 'sha256- adds 8 and the closing quote 1,
    // making 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_NE(a.csp.find("script-src 'self' " + hash), std::string::npos) << a.csp;
}

TEST(EmbeddedAssets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.css", "text/css; charset=utf-8"}, {"/a.woff2", "font/woff2"}, {"/a.woff", "font/woff"},
        {"/a.svg", "image/svg+xml"}, {"/a.bin", "application/octet-stream"}, {"/a.mjs", "text/javascript; charset=utf-8"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type);
}

TEST(Capability, WindowsAndOperations) {
    AppContext ctx = build_context(embedded_assets());
    // "main" must match exactly, so "mainx" fails, while "sftp-" is a prefix that may be followed
    // by nothing; "sftp" lacks the hyphen and is refused.
    for (auto [label, ok] : {std::pair{"main", true}, {"sftp-a", true}, {"sftp-", true}, {"sftp", false}, {"mainx", false},
                             {"other", false}})
        EXPECT_EQ(ctx.capability.window_allowed(label), ok) << label;
    EXPECT_TRUE(ctx.capability.operation_allowed("clipboard:read_text"));
    EXPECT_FALSE(ctx.capability.operation_allowed("clipboard:write_html"));
    EXPECT_FALSE(ctx.capability.operation_allowed("automation:emit"));
    EXPECT_EQ(ctx.windows.at(0).width, 1200);
    EXPECT_EQ(ctx.windows.at(0).min_height, 520);
}

} // namespace
} // namespace ql
