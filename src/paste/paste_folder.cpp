/*
 * Puts pasted images on the local disk and makes the name parts they are saved under. The writer
 * creates the folder on demand, hands the bytes to an atomic write and returns the final path as
 * text. The naming helpers touch no files: they reduce an extension or a picked path to text
 * without separators, and fall back to a PNG default instead of failing.
 */
#include "paste/paste_folder.h"

#include <chrono>
#include <fmt/format.h>

#include "core/os_error.h"
#include "platform/known_folders.h"
#include "fs/path_text.h"
#include "fs/write_atomic.h"

namespace ql {

Result<std::filesystem::path> paste_dir() {
    auto home = profile_dir();
    if (!home) return err("no home dir");
    return *home / ".quorlane" / "pastes";
}

// Takes the time as arguments, so a fixed instant gives a fixed text within one time zone.
// Division drops the rest of a millisecond: 45999999 ns gives ".045".
std::string format_paste_time_stamp(std::time_t seconds, long nanoseconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return fmt::format("{}.{:03}", std::string_view(text, n), nanoseconds / 1000000);
}

std::string paste_time_stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return format_paste_time_stamp(now.tv_sec, now.tv_nsec);
}

Result<std::string> write_local_paste(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    const auto folder = TRY(paste_dir());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(fmt::format("create dir: {}", os_error_text(ec.value())));
    const auto path = folder / name;
    // Replaced whole or not at all: a full disk leaves an earlier file of that name as it was.
    auto written = write_atomic_detailed(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return err(fmt::format("write: {}", written.error().cause));
    return path_text(path);
}

std::string paste_extension(std::string_view ext) {
    // Explicit ranges keep the test independent of the locale and false for bytes above 127.
    auto ascii_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (ext.empty() || ext.size() > 5) return "png";
    for (char c : ext)
        if (!ascii_alnum(c)) return "png";
    return std::string(ext);
}

std::string picked_file_name(std::string_view path) {
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    // Each round looks at the last name and drops it if it is ".": "a/shot.png/./" becomes
    // "a/shot.png/", then yields "shot.png".
    for (;;) {
        while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
        std::size_t start = path.size();
        while (start > 0 && !is_sep(path[start - 1])) --start;
        const std::string_view last = path.substr(start);
        if (last == ".") {
            path = path.substr(0, start);
            if (path.empty()) return "image.png";
            continue;
        }
        std::string_view name = last;
        // A drive designator ("C:", "C:shot.png") is no part of the name.
        const bool drive = start == 0 && name.size() >= 2 && name[1] == ':' &&
                           ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
        if (drive) name.remove_prefix(2);
        if (name.empty() || name == "..") return "image.png";
        // Reached for "C:.", where the drive hid the dot from the test above.
        if (name == ".") return "image.png";
        return utf8_lossy(name);
    }
}

} // namespace ql
