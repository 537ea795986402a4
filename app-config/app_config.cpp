/*
 * Builds the fixed configuration the application starts with and answers the two yes-or-no
 * questions put to its capability. build_context fills one AppContext by value with a single
 * window, the content policy, the capability's lists and the icon. The two checks read those lists
 * and change nothing, and whatever matches no entry is refused.
 */
#include "app_config.h"

#include <algorithm>

namespace ql {

bool Capability::window_allowed(std::string_view label) const {
    return std::any_of(windows.begin(), windows.end(), [&](const std::string& pattern) {
        // The star is cut off and the rest is a prefix: "sftp-*" admits "sftp-3" and also the bare
        // "sftp-", while "main" admits only itself.
        if (pattern.ends_with('*')) return label.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
        return label == pattern;
    });
}

bool Capability::operation_allowed(std::string_view name) const {
    // Exact and case-sensitive, with no wildcard: an operation must be listed in full.
    return std::find(operations.begin(), operations.end(), name) != operations.end();
}

AppContext build_context(const AssetTable& assets) {
    AppContext c;
    c.windows.push_back(WindowConfig{"main", "index.html", "Quorlane", 1200, 780, 820, 520, {9, 11, 17, 255}, true});
    c.csp = {
        {"default-src", "'self'"},
        // The command channel is the web view's message handler, which needs no origin; the built
        // page reaches no server at all (the development server sets a policy of its own).
        {"connect-src", "'self' ipc:"},
        {"base-uri", "'none'"},
        {"form-action", "'none'"},
        {"font-src", "'self' data:"},
        {"img-src", "'self' data: blob:"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
    };
    c.capability = Capability{
        {"main", "sftp-*"},
        std::string(kAppOrigin),
        {
            "window:set_title", "window:close", "window:destroy", "window:set_focus",
            "app:version", "app:default_shell", "app:shells",
            "clipboard:read_text", "clipboard:write_text",
            "notification:is_permission_granted", "notification:request_permission", "notification:send",
            "dialog:message", "dialog:ask", "dialog:confirm", "dialog:open", "dialog:save",
            "opener:open_url", "opener:open_path",
            "session:ack",
        },
        {"mailto", "tel", "http", "https"},
        {"$TEMP/**", "$APPCONFIG/**", "$APPDATA/**", "$APPLOCALDATA/**"},
    };
    // Only the address is kept, so the table must outlive the context and its copies.
    c.assets = &assets;
    c.icon = window_icon_pixels();
    return c;
}

} // namespace ql
