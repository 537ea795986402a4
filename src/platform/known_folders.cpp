/*
 * Looks up per-user folders, taking the environment first and system records after that, and gives
 * nullopt when neither has an answer. profile_dir is the base: roaming_app_data_dir falls back on
 * it, and user_dir needs both, one to find user-dirs.dirs and the other to expand $HOME. Nothing
 * is cached, so a changed variable or file shows on the next call. The folders found are not
 * checked for existence.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace ql {

namespace {

// An unset, empty or relative value counts as absent, so the caller moves on to its fallback:
// HOME=work is ignored, not resolved against the current folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The value of `key` in user-dirs.dirs: shell-quoted, "$HOME/…" or absolute ("XDG_DESKTOP_DIR="$HOME/Desktop"").
std::optional<std::filesystem::path> user_dir(std::string_view key) {
    auto config = roaming_app_data_dir();
    auto home = profile_dir();
    if (!config || !home) return std::nullopt;
    // If the file cannot be opened, the first getline fails, the loop is skipped and found stays
    // empty.
    std::ifstream in(*config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // The '=' must follow the key directly, or XDG_DESKTOP_DIR would also match
        // XDG_DESKTOP_DIR_OLD. The size test keeps the index in range.
        if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
        l.remove_prefix(key.size() + 1);
        if (l.empty() || l.front() != '"') continue;
        l.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (l[i] == '\\' && i + 1 < l.size()) value.push_back(l[++i]);
            else if (l[i] == '"') { closed = true; break; }
            else value.push_back(l[i]);
        }
        if (!closed) continue;
        std::filesystem::path path;
        if (std::string_view(value).starts_with("$HOME")) {
            std::string_view rest = std::string_view(value).substr(5);
            // $HOMEWORK names another variable, so only "$HOME" alone or followed by a slash is
            // expanded.
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            // rest has lost its leading slashes by now: with an absolute right side, operator/
            // would drop *home.
            path = rest.empty() ? *home : *home / rest;
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        found = path; // the last assignment wins, as when the file is sourced
    }
    // Makes spellings of one folder compare equal without touching the disk: "/home/u/."
    // normalizes to "/home/u/", which has no filename, so parent_path gives "/home/u".
    auto normal = [](const std::filesystem::path& p) {
        auto n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    if (!found || normal(*found) == normal(*home)) return std::nullopt;
    return found;
}

} // namespace

std::optional<std::filesystem::path> profile_dir() {
    if (auto home = absolute_env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. pw_dir
    // points into buffer and is copied into the path before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
    if (auto home = profile_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR"); }
std::optional<std::filesystem::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR"); }

} // namespace ql
