#pragma once
// The files of a folder transfer, several at a time on the one SFTP session: while one file
// waits for its replies the next ones open, write, close and rename, so a tree of small files
// is not one round trip after another.
//
// The page sees the batch as if its files went one after another: every event of file i
// reaches the sink before any event of file i+1 (the transfer log keeps one row per running
// file). A file that runs ahead of the one the page is shown has its events held: its first
// progress event, its newest one and what follows (its "sftp-file-done"); progress in between
// is dropped. Once it is the one shown, a progress event closer than kProgressSpacing to the
// one before it waits for the next event of the file.
//
// Bounds: at most kFilesInFlight files between the first unfinished one and the newest started,
// and, when more than one runs, listed sizes of at most kBytesInFlight among them, so a large
// file runs alone. The bytes queued on the session then stay within one file's window: a request
// does not wait behind more data than it did with one file at a time (each has its time limit).
//
// Threads: the batch and its files run on a strand of their own; the sinks handed to the files
// may be called from any thread.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"

namespace ql {

inline constexpr std::size_t kFilesInFlight = 16;
inline constexpr std::uint64_t kBytesInFlight = kFileWindow;

// Whatever must be done before file i starts, in file order (an upload's folders); later files
// wait for it.
using FilePrepare = std::function<Task<void>(std::size_t i)>;
// Transfers file i, its events going to `events`.
using FileStart = std::function<Task<Result<void>>(std::size_t i, EventSink& events)>;

// Runs files 0 … sizes.size()-1 (sizes: each file's listed size) and returns their outcomes in
// file order. An exception that escapes a file is that file's failure ("transfer failed: {}").
Task<std::vector<Result<void>>> transfer_in_window(EventSink& events, std::vector<std::uint64_t> sizes,
                                                   FilePrepare prepare, FileStart start);

} // namespace ql
