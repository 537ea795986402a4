#include "store/write_atomic.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/os_error.h"
#include "store/path_text.h"

namespace ql {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    std::string temp_name = (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
    auto temp = target;
    return temp.replace_filename(temp_name);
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
        if (n == 0) return err("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the rename itself durable; a failure here leaves either the old or the new file.
void sync_folder(const std::filesystem::path& target) {
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const auto temp = atomic_temp_path(target);
    Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return err(fmt::format("write {}: {}", path_text(temp), last_os_error_text()));
    if (auto written = write_all(file.get(), bytes); !written)
        return err(fmt::format("write {}: {}", path_text(temp), written.error()));
    if (::fsync(file.get()) != 0) return err(fmt::format("sync {}: {}", path_text(temp), last_os_error_text()));
    if (file.close() != 0) return err(fmt::format("write {}: {}", path_text(temp), last_os_error_text()));
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return err(fmt::format("replace {}: {}", path_text(target), last_os_error_text()));
    sync_folder(target);
    return {};
}

} // namespace ql
