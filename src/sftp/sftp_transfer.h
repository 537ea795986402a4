#pragma once
// Moving one file between this computer and the server, with "sftp-progress" while it runs and
// exactly one "sftp-file-done" when it ends. Both directions stream 256 KiB chunks through
// copy_with_progress; the client pipelines each chunk's requests underneath.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/local_file.h"
#include "sftp/sftp_client.h"

namespace ql {

inline constexpr std::size_t kTransferChunk = 262144;
inline const TimeLimit kProgressSpacing{"sftp_progress", std::chrono::milliseconds(100)};
// How far a download may grow past the larger of its listed size and the size the open file
// reports once that is passed.
inline constexpr std::uint64_t kGrowthAllowance = 64u << 20;

// The text after the remote path's last "/" (all of it without one; empty when it ends in "/").
std::string remote_name(std::string_view remote_path);

// What every progress event of one file repeats.
struct TransferContext {
    EventSink& events;
    std::string id;
    std::string name;
    std::string dir; // "up" or "down"
    std::uint64_t index = 1;
    std::uint64_t count = 1;
};

// "sftp-progress" {id, name, dir, done, total, index, count}; a failed emit is ignored.
void report_progress(const TransferContext& context, std::uint64_t done, std::uint64_t total);
// "sftp-file-done" {id, name, dir, size, ok, error}; a failed emit is ignored.
void emit_sftp_file_done(EventSink& events, const std::string& id, const std::string& name, const std::string& dir,
                         std::uint64_t size, const Result<void>& outcome);

// Reads up to n bytes (empty at the end), writes all it is given.
using ChunkRead = std::function<Task<Result<std::string>>(std::size_t n)>;
using ChunkWrite = std::function<Task<Result<void>>(std::string_view bytes)>;

// The bare chunk loop: reads until an empty chunk and writes each one, calling on_chunk (when
// set) with the bytes copied so far. Returns the bytes copied, or read_failed / write_failed
// followed by the cause.
Task<Result<std::uint64_t>> copy_chunks(ChunkRead read, ChunkWrite write, std::string read_failed,
                                        std::string write_failed, std::function<void(std::uint64_t)> on_chunk = {});

// The chunk loop with progress: a start event, at most one event per chunk and never within 100 ms of the
// previous one, an end event with total = max(size, done). Returns the bytes copied, or
// "read failed: {}" / "write failed: {}".
Task<Result<std::uint64_t>> copy_with_progress(const TransferContext& context, ChunkRead read, ChunkWrite write,
                                               std::uint64_t size);

struct FileTransfer {
    EventSink& events;
    asio::thread_pool& blocking; // local file work runs here
    SftpClient& session;
    std::string id;
    std::uint64_t size = 0;
    std::uint64_t index = 1;
    std::uint64_t count = 1;
};

// Local file to remote path, written to a draft that takes the path's place once every byte is
// there (see remote_draft.h): a failure leaves an earlier remote file as it was, and the local
// file is read again for a server that takes files only in place. Errors: "read local failed:
// {}", "create remote failed: {}", "read failed: {}", "write failed: {}" (a server's generic
// refusal reads "the server refused the write (is its disk full?)"), "flush failed: {}", "close
// remote failed: {}", "replace remote failed: {}".
Task<Result<void>> upload_file(FileTransfer transfer, std::string local, std::string remote);

// Remote file to a local draft that takes the local name at the end (see local_file.h); no
// folder is made. Errors: "open remote failed: {}", "create local failed: {}", "read failed:
// {}" (also "read failed: the file kept growing past {} bytes while it was read"), "write
// failed: {}", "flush local failed: {}".
Task<Result<void>> download_file(FileTransfer transfer, std::string remote, LocalPlace local);
// The local path as the user chose it: its folder taken as it is.
Task<Result<void>> download_file(FileTransfer transfer, std::string remote, std::string local);

} // namespace ql
