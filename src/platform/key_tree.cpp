/*
 * Stores a registry-like tree on disk, with a folder for each key and one JSON object for its
 * values. Every operation on a key first maps it to a folder, which also rejects unsuitable names,
 * and then works on the file system directly. Nothing is cached, so each call sees what is on disk
 * at that moment. Setting a value reads the whole object, changes one member and writes the file
 * anew.
 */
#include "platform/key_tree.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/replace_file.h"

namespace ql {
namespace {

// The leading dot keeps this name apart from subkeys, because folder_of refuses names that start
// with one.
constexpr std::string_view kValuesFile = ".values.json";

Result<std::string> read_whole(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A key that has no values yet has no file, which counts as empty text and not as an
        // error.
        if (errno == ENOENT) return std::string();
        return err(last_os_error_text());
    }
    return read_all(fd.get());
}

Result<void> write_replace(const std::filesystem::path& path, std::string_view data) {
    // The temporary file sits beside the target, so both are on the same file system.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) return err(last_os_error_text());
    if (auto replaced = replace_file(std::move(file), tmp, path, data); !replaced) return err(replaced.error().cause);
    return {};
}

Result<Json> read_values(const std::filesystem::path& folder) {
    std::string text = TRY(read_whole(folder / kValuesFile));
    if (text.empty()) return Json::object();
    // The last argument turns exceptions off; bad JSON comes back as a discarded value instead.
    Json values = Json::parse(text, nullptr, false);
    if (values.is_discarded() || !values.is_object()) return Json::object(); // a torn file reads as empty
    return values;
}

} // namespace

std::filesystem::path KeyTree::default_root() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // An empty variable counts as unset.
    if (data && *data) base = data;
    else base = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".local/share";
    return base / "quorlane" / "keys";
}

// Maps "a\b" to root/a/b without touching the disk.
Result<std::filesystem::path> KeyTree::folder_of(std::string_view key) const {
    std::filesystem::path folder = root_;
    std::size_t start = 0;
    // The "<=" gives an empty key and a trailing "\" one last empty name, which is refused. So no
    // key stands for the root itself, and delete_tree cannot be asked to remove it.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos) end = key.size();
        std::string_view name = key.substr(start, end - start);
        // Names stay inside the tree: no empty, dot-led or slash-bearing names.
        if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos)
            return err(os_error_text(EINVAL));
        folder /= std::string(name);
        start = end + 1;
    }
    return folder;
}

Result<void> KeyTree::create_key(std::string_view key) const {
    auto folder = TRY(folder_of(key));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(os_error_text(ec.value()));
    if (!std::filesystem::is_directory(folder)) return err(os_error_text(ENOTDIR));
    return {};
}

Result<void> KeyTree::set_value(std::string_view key, std::string_view name, std::string_view value) const {
    auto folder = TRY(folder_of(key));
    // Keys are not created on the way; create_key has to come first.
    if (!std::filesystem::is_directory(folder)) return err(os_error_text(ENOENT));
    Json values = TRY(read_values(folder));
    values[std::string(name)] = std::string(value);
    return write_replace(folder / kValuesFile, values.dump(2) + "\n");
}

Result<std::optional<std::string>> KeyTree::get_value(std::string_view key, std::string_view name) const {
    auto folder = TRY(folder_of(key));
    if (!std::filesystem::is_directory(folder)) return err(os_error_text(ENOENT));
    Json values = TRY(read_values(folder));
    auto it = values.find(std::string(name));
    // A missing name, or a value that is not text, gives an empty optional, while a missing key is
    // an error.
    if (it == values.end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
}

Result<void> KeyTree::delete_tree(std::string_view key) const {
    auto folder = TRY(folder_of(key));
    // remove_all reports no error for a path that does not exist, so absence is tested first.
    if (!std::filesystem::is_directory(folder)) return err(os_error_text(ENOENT));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) return err(os_error_text(ec.value()));
    return {};
}

// A malformed key reads as absent, with no error to tell the two apart.
bool KeyTree::key_exists(std::string_view key) const {
    auto folder = folder_of(key);
    return folder && std::filesystem::is_directory(*folder);
}

} // namespace ql
