#pragma once
// A local file for the transfers: opened, read and written on the blocking pool, so a slow
// disk never stalls the runtime's workers. Errors carry the system cause "{} (os error {})".
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"

namespace ql {

class LocalFile {
public:
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    static Task<Result<std::unique_ptr<LocalFile>>> open_read(asio::thread_pool& pool, std::string path);
    // Created with mode 0644 (less the umask), or truncated; no folder is made.
    static Task<Result<std::unique_ptr<LocalFile>>> create(asio::thread_pool& pool, std::string path, int mode = 0644);

    // Up to n bytes; empty at the end of the file.
    Task<Result<std::string>> read(std::size_t n);
    Task<Result<void>> write(std::string_view bytes);
    // Closes the file, reporting what the close reports.
    Task<Result<void>> finish();

private:
    LocalFile(asio::thread_pool& pool, int fd) : pool_(pool), fd_(fd) {}
    asio::thread_pool& pool_;
    int fd_ = -1;
};

} // namespace ql
