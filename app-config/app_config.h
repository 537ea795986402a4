#pragma once
// The built-in configuration of the application: identity, window "main", the content security
// policy and the one capability that decides which windows and origins reach the host.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/asset_server.h"
#include "desktop/asset_table.h"
#include "desktop/badge.h"

namespace ql {

struct AppIdentity {
    std::string_view product = "Quorlane";
    std::string_view package = "quorlane";
    std::string_view version = "1.9.0";
    std::string_view identifier = "com.marovine.quorlane";
};

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width, height, min_width, min_height;
    unsigned char background[4]; // RGBA
    bool drag_drop;
};

struct Capability {
    std::vector<std::string> windows;       // label patterns; a trailing "*" matches any suffix
    std::string origin;                     // local content only: the app's own origin
    std::vector<std::string> operations;    // the host's own operations it grants
    std::vector<std::string> url_schemes;   // opener:open_url
    std::vector<std::string> path_scopes;   // opener:open_path, "$TEMP/**" and the app's folders

    bool window_allowed(std::string_view label) const;
    bool operation_allowed(std::string_view name) const;
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows; // created when the event loop starts
    ContentPolicy csp;
    Capability capability;
    const AssetTable* assets;
    RgbaImage32 icon;
};

inline constexpr std::string_view kAppScheme = "quorlane";
inline constexpr std::string_view kAppOrigin = "quorlane://localhost";

// Assembles the context; run once, on the start-up thread.
AppContext build_context(const AssetTable& assets);

} // namespace ql
