/*
 * Replaces a file's content by writing a temporary file beside it and renaming that over the
 * target. The order is fixed: create, copy the mode, write, sync, close, rename, then sync the
 * folder. A failure before the rename takes effect leaves the target as it was and removes the
 * temporary. The detailed function reports the failed step, path and cause; the plain one joins
 * them into one text.
 */
#include "store/write_atomic.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"
#include "store/path_text.h"

namespace ql {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view unique) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    // With "ab" as the tag, "servers.toml" gives "servers.ab.tmp". A leading dot is no extension,
    // so ".conf" gives ".conf.ab.tmp". Staying in the target's folder matters because rename
    // cannot cross file systems.
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    auto temp = target;
    return temp.replace_filename(fmt::format("{}.{}.tmp", stem, unique));
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int close() {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        // Cleared even when close fails, so the destructor never closes the number again after it
        // may have been given to another file.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) return err("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename itself durable; a failure here leaves either the old or the new file.
void sync_folder(const std::filesystem::path& target) {
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Nothing is reported, because the new file is already in place by now.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string random_tag() {
    std::uint64_t bits = 0;
    // If the random source fails or falls short, process id and time are mixed in. The tag needn't
    // be unique, since create_temp retries on a taken name.
    if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) bits ^= std::uint64_t(::getpid()) << 32 ^ std::uint64_t(::time(nullptr));
    return fmt::format("{:016x}", bits);
}

// Creates a temporary file that did not exist before; a name taken by any other file (another
// writer's temporary, or a file of that name) is never opened.
Fd create_temp(const std::filesystem::path& target, std::filesystem::path& temp, int& error) {
    for (int attempt = 0;; ++attempt) {
        temp = atomic_temp_path(target, random_tag());
        // O_EXCL makes the call fail with EEXIST if the name exists in any form. The umask narrows
        // 0666.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return Fd(fd);
        error = errno;
        // A taken name or an interrupted call gets a new tag, up to 17 tries in all; other errors
        // end at once.
        if ((error != EEXIST && error != EINTR) || attempt >= 16) return Fd(-1);
    }
}

} // namespace

std::expected<void, AtomicWriteFailure> write_atomic_detailed(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temp;
    int open_error = 0;
    Fd file = create_temp(target, temp, open_error);
    if (file.get() < 0) return std::unexpected(AtomicWriteFailure{"write", temp, os_error_text(open_error)});
    // Set up only after the file was created here, so a failed create never unlinks someone else's
    // file.
    struct RemoveUnlessKept {
        const std::filesystem::path& path;
        bool keep = false;
        ~RemoveUnlessKept() {
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{temp};
    struct stat existing;
    // An existing regular file passes its permission bits on to its replacement; a new file keeps
    // the mode from create_temp. A failed fchmod is ignored.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(file.get(), existing.st_mode & 07777);
    if (auto written = write_all(file.get(), bytes); !written)
        return std::unexpected(AtomicWriteFailure{"write", temp, written.error()});
    // Must precede the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(file.get()) != 0) return std::unexpected(AtomicWriteFailure{"sync", temp, last_os_error_text()});
    // Closed by hand because close can still report a write error, which the destructor would
    // drop.
    if (file.close() != 0) return std::unexpected(AtomicWriteFailure{"write", temp, last_os_error_text()});
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return std::unexpected(AtomicWriteFailure{"replace", target, last_os_error_text()});
    // After the rename the temporary name is no longer ours to unlink.
    cleanup.keep = true;
    sync_folder(target);
    return {};
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto written = write_atomic_detailed(target, bytes);
    if (!written) return err(fmt::format("{} {}: {}", written.error().step, path_text(written.error().path), written.error().cause));
    return {};
}

} // namespace ql
