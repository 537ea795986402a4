/*
 * Turns launch arguments into a start folder in two independent steps: one picks the raw value,
 * the other repairs its end.
 */
#include "desktop/start_folder.h"

#include "core/unicode.h"

namespace ql {

std::optional<std::string> cwd_from_args(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--cwd") {
            // A trailing `--cwd` with nothing after it counts as no folder.
            if (i + 1 == args.size()) return std::nullopt;
            return args[i + 1];
        }
        if (arg.size() > 5 && arg.starts_with("--cwd=")) return arg.substr(6);
    }
    return std::nullopt;
}

std::string normalize_folder_arg(std::string_view text) {
    std::string s(trim_unicode(text));
    if (s.empty()) return s;
    // A quoted drive root ("C:\") reaches us as C, colon and a quote.
    if (s.back() == '"') s.back() = '\\';
    // `C:\work\.` becomes `C:\work`, but `C:\.` shrinks to `C:`, which is not the root, so the
    // backslash is put back.
    if (s.size() >= 2 && s.ends_with("\\.")) {
        s.resize(s.size() - 2);
        if (s.size() == 2 && s[1] == ':') s.push_back('\\');
    }
    return s;
}

} // namespace ql
