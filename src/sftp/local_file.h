#pragma once
// A local file for the transfers: opened, read and written on the blocking pool, so a slow
// disk never stalls the runtime's workers. Errors carry the system cause "{} (os error {})".
//
// A file written by a download is a draft: its bytes go to a hidden temporary created
// exclusively beside the target, and only finish() renames it over the target, once its bytes
// are on the disk (and syncs the folder after), so a failed transfer leaves an earlier file as
// it was and no partial file under any name. The folders
// on the way below the user's chosen folder are opened without following a link: a link
// planted there, or as the target itself, fails the file ("… is a link") and is never written
// through.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/result.h"
#include "core/runtime.h"

namespace ql {

// Where a downloaded file goes: the folder `root` (the user's choice, taken as it is, links in
// it followed), then `folders` below it (each opened without following a link), then `name`.
struct LocalPlace {
    std::filesystem::path root;
    std::vector<std::string> folders;
    std::string name;

    // A path the user chose: its folder is the root, its last part the name.
    static LocalPlace of(const std::filesystem::path& path);
    std::filesystem::path folder_path() const; // root/folders…
    std::filesystem::path path() const;        // root/folders…/name
};

struct FolderFailure {
    bool link = false;  // a link (or no folder) stood on the way
    std::string cause;  // "{path} is a link", or the system's cause
};

// The folder root/folders…, each level below root made when `make` and missing, and opened
// with O_NOFOLLOW. Blocking.
std::expected<Fd, FolderFailure> open_place_folder(const LocalPlace& place, bool make);

class LocalFile {
public:
    ~LocalFile(); // a draft not finished is removed
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    static Task<Result<std::unique_ptr<LocalFile>>> open_read(asio::thread_pool& pool, std::string path);
    // A draft for place. A new file gets mode (less the umask); a regular file of ours that it
    // replaces lends its permission bits. Errors: "{path} is a link", the system's cause.
    static Task<Result<std::unique_ptr<LocalFile>>> create(asio::thread_pool& pool, LocalPlace place, int mode = 0644);

    // Up to n bytes; empty at the end of the file.
    Task<Result<std::string>> read(std::size_t n);
    Task<Result<void>> write(std::string_view bytes);
    // Closes the file, reporting what the close reports; a draft then takes its target's name.
    Task<Result<void>> finish();

private:
    LocalFile(asio::thread_pool& pool, Fd fd) : pool_(pool), fd_(std::move(fd)) {}
    asio::thread_pool& pool_;
    Fd fd_;
    // A draft's folder, temporary name and target name.
    Fd folder_;
    std::string temp_, name_;
};

} // namespace ql
