/*
 * Turns the folder context menu entry on or off for one set of targets, and tells whether it is
 * on. Turning it on resolves the running executable's path, writes a label, icon and command line
 * under each row's key, then writes the file manager's action file. Turning it off removes both.
 * The first failing step ends the work with an error.
 */
#include "desktop/explorer_verbs.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <limits.h>
#include <unistd.h>

#include "core/os_error.h"

namespace ql {
namespace {

// Quoting of one argument of a desktop entry's Exec line.
std::string exec_quote(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        // The backslash added here is doubled later by desktop_value, so `$` in a path ends up as
        // `\\$` in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A lone percent sign would start a field code such as %f, so `a%b` becomes `a%%b`.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string desktop_value(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

Result<void> write_action(const std::filesystem::path& file, const std::string& exe) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return err(os_error_text(ec.value()));
    // The path is quoted first and escaped as a value second; %f is added after the quoting, so it
    // stays a field code.
    std::string text = fmt::format(
        "[Desktop Entry]\nType=Action\nName={0}\nIcon={1}\nProfiles=folder;\n\n"
        "[X-Action-Profile folder]\nName={0}\nMimeTypes=inode/directory;\nExec={2}\n",
        kContextMenuLabel, desktop_value(exe), desktop_value(exec_quote(exe) + " --cwd %f"));
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        // The inner scope closes the stream before the rename, which then replaces the action file
        // in one step.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return err(os_error_text(errno ? errno : EIO));
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) return err(os_error_text(ec.value()));
    return {};
}

} // namespace

VerbTargets VerbTargets::for_user() {
    std::filesystem::path data = KeyTree::default_root().parent_path().parent_path();
    return VerbTargets{KeyTree(KeyTree::default_root()), data / "file-manager" / "actions" / "quorlane-open.desktop"};
}

std::string verb_command_line(std::string_view exe, std::string_view placeholder) {
    // The `\.` keeps a path that ends in a backslash, such as `C:\`, from escaping the closing
    // quote.
    return fmt::format("\"{}\" --cwd \"{}\\.\"", exe, placeholder);
}

Result<std::string> current_exe_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return err("current_exe: " + last_os_error_text());
    // readlink adds no terminating null, so the length comes from its result.
    return std::string(buf, std::size_t(n));
}

Result<void> set_context_menu(const VerbTargets& t, bool enabled) {
    if (!enabled) {
        // Results are ignored, so turning off an absent entry succeeds.
        for (const auto& row : CONTEXT_MENU_ENTRIES) (void)t.keys.delete_tree(row.key);
        std::error_code ec;
        std::filesystem::remove(t.action_file, ec);
        return {};
    }
    // Resolved before the first key is created, so a failure here changes nothing.
    std::string exe = TRY(current_exe_path());
    for (const auto& row : CONTEXT_MENU_ENTRIES) {
        if (auto r = t.keys.create_key(row.key); !r) return err(fmt::format("create {}: {}", row.key, r.error()));
        if (auto r = t.keys.set_value(row.key, "", kContextMenuLabel); !r) return err("set label: " + r.error());
        if (auto r = t.keys.set_value(row.key, "Icon", exe); !r) return err("set icon: " + r.error());
        std::string command_key = fmt::format("{}\\command", row.key);
        if (auto r = t.keys.create_key(command_key); !r) return err("create command: " + r.error());
        if (auto r = t.keys.set_value(command_key, "", verb_command_line(exe, row.placeholder)); !r)
            return err("set command: " + r.error());
    }
    if (auto r = write_action(t.action_file, exe); !r) return err("set command: " + r.error());
    return {};
}

bool context_menu_installed(const VerbTargets& t) {
    for (const auto& row : CONTEXT_MENU_ENTRIES)
        if (!t.keys.key_exists(row.key)) return false;
    return true;
}

} // namespace ql
