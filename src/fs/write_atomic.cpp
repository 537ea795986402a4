/*
 * Writes go through write_with_mode: create_temp makes a new file beside the target, the mode is
 * settled, and replace_file puts the content in place. The public functions differ in the modes
 * they pass and in how they report a failure. Cleaning up relies on the same naming:
 * each_atomic_leftover finds files whose names atomic_temp_path and random_tag could have made, so
 * a change to the name's form must be made in both halves.
 */
#include "fs/write_atomic.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"
#include "core/replace_file.h"
#include "fs/path_text.h"

namespace ql {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view unique) {
    const std::string name = target.filename().string();
    // Only the last extension goes: a.tar.gz becomes a.tar.{unique}.tmp, while .profile, whose
    // only dot is at 0, becomes .profile.{unique}.tmp.
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    auto temp = target;
    return temp.replace_filename(fmt::format("{}.{}.tmp", stem, unique));
}

namespace {

constexpr std::size_t kTagDigits = 16;

std::string random_tag() {
    std::uint64_t bits = 0;
    // When the kernel gives no full set of random bytes, the process id in the upper half and the
    // time in the lower still tell concurrent processes apart.
    if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) bits ^= std::uint64_t(::getpid()) << 32 ^ std::uint64_t(::time(nullptr));
    // The zero padding keeps the tag at kTagDigits lowercase digits even for small numbers;
    // is_temp_name_of depends on that length.
    return fmt::format("{:016x}", bits);
}

// Creates a temporary file that did not exist before; a name taken by any other file (another
// writer's temporary, or a file of that name) is never opened.
Fd create_temp(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp, int& error) {
    for (int attempt = 0;; ++attempt) {
        temp = atomic_temp_path(target, random_tag());
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() >= 0) return fd;
        error = errno;
        // A taken name or an interrupted open is tried again with a fresh tag, up to 17 opens in
        // all. Any other error ends at once, with temp and error describing the last try.
        if ((error != EEXIST && error != EINTR) || attempt >= 16) return fd;
    }
}

// A new file gets `mode` (less the umask); an existing target's permission bits within `keep`
// carry over.
std::expected<void, AtomicWriteFailure> write_with_mode(const std::filesystem::path& target, std::string_view bytes,
                                                        mode_t mode, mode_t keep) {
    std::filesystem::path temp;
    int open_error = 0;
    Fd file = create_temp(target, mode, temp, open_error);
    if (file.get() < 0) return std::unexpected(AtomicWriteFailure{"write", temp, os_error_text(open_error)});
    struct stat existing;
    // Done before the content is handed over, so it is not written under a wider mode than the
    // target had. fchmod ignores the umask. With keep 0600, a 0644 target gives 0600 and a 0400
    // one stays 0400; the descriptor is already open for writing, so 0400 does not stop the write.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(file.get(), existing.st_mode & keep);
    auto replaced = replace_file(std::move(file), temp, target, bytes);
    if (replaced) return {};
    switch (replaced.error().step) {
    case ReplaceFailure::Write: return std::unexpected(AtomicWriteFailure{"write", temp, replaced.error().cause});
    case ReplaceFailure::Sync: return std::unexpected(AtomicWriteFailure{"sync", temp, replaced.error().cause});
    case ReplaceFailure::Rename: break;
    }
    // Reached for a failed rename, the one step whose error names the target instead of the
    // temporary file.
    return std::unexpected(AtomicWriteFailure{"replace", target, replaced.error().cause});
}

Result<void> failure_text(std::expected<void, AtomicWriteFailure> written) {
    if (!written) return err(fmt::format("{} {}: {}", written.error().step, path_text(written.error().path), written.error().cause));
    return {};
}

// Whether name is atomic_temp_path's form for target with a tag of random_tag's form.
bool is_temp_name_of(const std::filesystem::path& target, std::string_view name) {
    const std::string shape = atomic_temp_path(target, std::string(kTagDigits, '0')).filename().string();
    if (name.size() != shape.size()) return false;
    // For servers.toml the shape is 28 characters long, "servers." then 16 digits then ".tmp", so
    // the tag starts at 28 - 16 - 4 = 8.
    const std::size_t tag_at = shape.size() - kTagDigits - 4; // before ".tmp"
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i >= tag_at && i < tag_at + kTagDigits) {
            if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) return false;
        } else if (name[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Calls f(dir_fd, name) for each regular file of ours beside target that has the shape of its
// temporaries; the number of calls that returned true.
template <class F>
std::size_t each_atomic_leftover(const std::filesystem::path& target, F f) {
    // A bare file name has an empty parent path, which opendir would not accept.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t counted = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name_of(target, entry->d_name)) continue;
        struct stat st {};
        // The link itself is examined, not what it points to, so a symbolic link with a matching
        // name fails the regular file test below.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (f(::dirfd(dir), entry->d_name)) ++counted;
    }
    ::closedir(dir);
    return counted;
}

} // namespace

bool has_atomic_leftovers(const std::filesystem::path& target) {
    return each_atomic_leftover(target, [](int, const char*) { return true; }) > 0;
}

std::size_t remove_atomic_leftovers(const std::filesystem::path& target) {
    return each_atomic_leftover(target, [](int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0; });
}

std::expected<void, AtomicWriteFailure> write_atomic_detailed(const std::filesystem::path& target, std::string_view bytes) {
    return write_with_mode(target, bytes, 0666, 07777);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    return failure_text(write_with_mode(target, bytes, 0666, 07777));
}

Result<void> write_atomic_private(const std::filesystem::path& target, std::string_view bytes) {
    return failure_text(write_with_mode(target, bytes, 0600, 0600));
}

std::expected<void, AtomicWriteFailure> write_atomic_private_detailed(const std::filesystem::path& target, std::string_view bytes) {
    return write_with_mode(target, bytes, 0600, 0600);
}

} // namespace ql
