/*
 * Does the local side of transfers, with the system calls of reads, writes and drafts run on the
 * blocking pool. create checks the target and opens an exclusive temporary in its folder; write
 * fills it, and finish syncs, closes and renames it. Until that rename succeeds temp_ stays set,
 * which tells the destructor to remove the temporary. The folder descriptor is kept from create
 * on, so creation, rename and removal all act in the same folder even if its path changes
 * meanwhile.
 */
#include "sftp/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "fs/path_text.h"
#include "sftp/remote_draft.h"

namespace ql {
namespace {

struct Draft {
    Fd file, folder;
    std::string temp;
};

// Looks at the entry itself, not at what it points to; a failed lookup counts as no link.
bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Result<Draft> create_draft(const LocalPlace& place, int mode) {
    // A path that ends in "/" has no last part, so it names a folder and not a file.
    if (place.name.empty()) return err(os_error_text(EISDIR));
    auto folder = open_place_folder(place, false);
    if (!folder) return err(std::move(folder.error().cause));
    const int dir = folder->get();
    // Stays -1 when no earlier file lends its bits. The mask 0777 below leaves out the
    // set-user-ID, set-group-ID and sticky bits.
    int kept_mode = -1;
    struct stat st {};
    if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return err(path_text(place.path()) + " is a link");
        if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
        // Only our own file lends its bits: a planted one must not open ours to others.
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) kept_mode = int(st.st_mode & 0777);
    }
    for (int attempt = 0;; ++attempt) {
        std::string temp = draft_path(place.name);
        // O_EXCL makes the open fail on a name already taken, even by a link, so nothing existing
        // is written to.
        Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() >= 0) {
            // fchmod is not subject to the umask: replacing a file of mode 0664 gives 0664 even
            // under umask 022.
            if (kept_mode >= 0) ::fchmod(file.get(), mode_t(kept_mode));
            return Draft{std::move(file), std::move(*folder), std::move(temp)};
        }
        // A taken name or an interrupted call gets another try with a fresh name, 17 tries in all
        // (attempts 0 to 16); other errors end it at once.
        if ((errno != EEXIST && errno != EINTR) || attempt >= 16) return err(last_os_error_text());
    }
}

} // namespace

LocalPlace LocalPlace::of(const std::filesystem::path& path) {
    // "/data/in/a.txt" gives root "/data/in" and name "a.txt"; a bare "a.txt" gives an empty root,
    // which open_place_folder opens as ".".
    return LocalPlace{path.parent_path(), {}, path.filename().string()};
}

std::filesystem::path LocalPlace::folder_path() const {
    std::filesystem::path p = root;
    for (const auto& f : folders) p /= f;
    return p;
}

std::filesystem::path LocalPlace::path() const { return folder_path() / name; }

// Goes down one level at a time, opening each folder relative to the descriptor of the one above,
// so swapping a level already passed cannot lead the walk elsewhere.
std::expected<Fd, FolderFailure> open_place_folder(const LocalPlace& place, bool make) {
    Fd dir(::open(place.root.empty() ? "." : place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(FolderFailure{false, last_os_error_text()});
    std::filesystem::path shown = place.root;
    for (const auto& name : place.folders) {
        shown /= name;
        // EEXIST is no failure here: the open below decides whether what stands there is a real
        // folder.
        if (make && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(FolderFailure{false, last_os_error_text()});
        Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // Saved first, because the lookup in is_link_at may overwrite errno.
            const int error = errno;
            if (is_link_at(dir.get(), name)) return std::unexpected(FolderFailure{true, path_text(shown) + " is a link"});
            return std::unexpected(FolderFailure{false, os_error_text(error)});
        }
        dir = std::move(next);
    }
    return dir;
}

LocalFile::~LocalFile() {
    fd_.close();
    // temp_ is empty for a file opened for reading and for a finished draft, so only an unfinished
    // draft loses its file.
    if (!temp_.empty()) ::unlinkat(folder_.get(), temp_.c_str(), 0);
}

Task<Result<std::unique_ptr<LocalFile>>> LocalFile::open_read(asio::thread_pool& pool, std::string path) {
    auto work = [path] () -> Result<Fd> {
        // Non-blocking open so that a FIFO cannot hang the transfer; reads block again after.
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) return err(last_os_error_text());
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    };
    auto fd = co_await run_blocking(pool, std::move(work));
    Fd opened = CO_TRY(std::move(fd));
    co_return std::unique_ptr<LocalFile>(new LocalFile(pool, std::move(opened)));
}

Task<Result<std::unique_ptr<LocalFile>>> LocalFile::create(asio::thread_pool& pool, LocalPlace place, int mode) {
    // Copied before place moves into the work, since finish needs the name for the rename.
    std::string name = place.name;
    auto work = [place = std::move(place), mode]() { return create_draft(place, mode); };
    auto created = co_await run_blocking(pool, std::move(work));
    Draft draft = CO_TRY(std::move(created));
    std::unique_ptr<LocalFile> file(new LocalFile(pool, std::move(draft.file)));
    file->folder_ = std::move(draft.folder);
    file->temp_ = std::move(draft.temp);
    file->name_ = std::move(name);
    co_return file;
}

Task<Result<std::string>> LocalFile::read(std::size_t n) {
    // The work holds just the descriptor number, so this object must outlive the read.
    auto work = [fd = fd_.get(), n]() -> Result<std::string> {
        std::string out(n, '\0');
        for (;;) {
            const ssize_t got = ::read(fd, out.data(), n);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return err(last_os_error_text());
            // One read may return fewer than n bytes before the end of the file; only an empty
            // result means the end.
            out.resize(std::size_t(got));
            return out;
        }
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

Task<Result<void>> LocalFile::write(std::string_view bytes) {
    // bytes is a view, so the caller must keep its buffer alive until the write has finished.
    auto work = [fd = fd_.get(), bytes]() -> Result<void> {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            // The system may take only part: if 5000 of 8192 bytes go out, the next round writes
            // the remaining 3192 from offset 5000.
            const ssize_t put = ::write(fd, bytes.data() + pos, bytes.size() - pos);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return err(last_os_error_text());
            // Without this, a call that takes nothing would repeat forever.
            if (put == 0) return err("write zero");
            pos += std::size_t(put);
        }
        return {};
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

Task<Result<void>> LocalFile::finish() {
    auto work = [this]() -> Result<void> {
        // A draft is on the disk before it takes the target's name, and the name after: a power
        // cut then leaves the earlier file or the whole new one, never an empty one.
        if (!temp_.empty() && ::fsync(fd_.get()) != 0) return err(last_os_error_text());
        // A late write error can surface at the close, so it is checked before the rename; on
        // failure temp_ is still set and the earlier target stays.
        if (fd_.close() != 0) return err(last_os_error_text());
        if (temp_.empty()) return {};
        if (::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) return err(last_os_error_text());
        temp_.clear(); // it is the target now
        ::fsync(folder_.get()); // a failure here still leaves one of the two files
        return {};
    };
    co_return co_await run_blocking(pool_, std::move(work));
}

} // namespace ql
