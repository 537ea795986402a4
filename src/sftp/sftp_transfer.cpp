/*
 * Streams one file between local disk and an SFTP session, reporting progress on the way and the
 * outcome at the end. Each public entry point builds the event context, runs its private steps
 * coroutine and emits the done event from whatever result comes back, so an early return inside
 * the steps is still reported. The steps open the source first and then the target, wrap both as
 * read and write callbacks, and pass these to the shared chunk loop. Only after the loop succeeds
 * is the target finished: close and then commit for an upload, finish for a download.
 */
#include "sftp/sftp_transfer.h"

#include <fmt/format.h>

#include "sftp/local_file.h"
#include "sftp/remote_draft.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;

std::string cause_of(const Result<void>& r) { return r ? std::string() : r.error().text(); }

// A download reads to the end of file, also past the listed size (a log still being written),
// but a server whose file never ends must not fill the disk: once the listed size is passed,
// the file's own size (FSTAT) is asked once, and kGrowthAllowance past the larger of the two
// the read fails.
struct GrowthBound {
    // Borrowed, like the bound itself in the read callback, so both must outlive the copy;
    // download_steps keeps them in its own frame while it awaits.
    SftpFile& file;
    // Starts as the listed size and is raised at most once, when the reads first pass it.
    std::uint64_t limit;
    std::uint64_t read = 0;
    bool restated = false;
};

// The count is taken after the read, so the chunk that crosses the final limit is dropped and
// never reaches the writer. With a listed size of 100 and a restated size of 1,000, the new limit
// is 1,000 + 67,108,864 = 67,109,864 bytes.
Task<Result<std::string>> read_bounded(GrowthBound& g, std::size_t n) {
    auto reading = g.file.read(n);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return chunk;
    g.read += chunk->size();
    if (g.read <= g.limit) co_return chunk;
    // Set before the request so that a failed stat also uses up the single chance. A failure or a
    // missing size counts as 0, which leaves the listed size as the base for the allowance.
    if (!g.restated) {
        g.restated = true;
        auto stating = g.file.stat();
        auto attrs = co_await std::move(stating);
        const std::uint64_t now = attrs ? attrs->size.value_or(0) : 0;
        g.limit = std::max(g.limit, now) + kGrowthAllowance;
        if (g.read <= g.limit) co_return chunk;
    }
    co_return err(fmt::format("the file kept growing past {} bytes while it was read", g.limit));
}

} // namespace

std::string remote_name(std::string_view remote_path) {
    const auto slash = remote_path.rfind('/');
    // A trailing slash is fine here: for "/srv/" the slash is at 4, and substr(5) on a text of
    // length 5 gives an empty string.
    return std::string(slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1));
}

void report_progress(const TransferContext& context, std::uint64_t done, std::uint64_t total) {
    Json payload = Json::object();
    payload["id"] = context.id;
    payload["name"] = context.name;
    payload["dir"] = context.dir;
    payload["done"] = done;
    payload["total"] = total;
    payload["index"] = context.index;
    payload["count"] = context.count;
    // A throwing event sink must not abort a copy that is otherwise working, so the exception ends
    // here.
    try {
        context.events.emit("sftp-progress", std::move(payload));
    } catch (...) {
    }
}

void emit_sftp_file_done(EventSink& events, const std::string& id, const std::string& name, const std::string& dir,
                         std::uint64_t size, const Result<void>& outcome) {
    // The size is the one the caller passes in, not a count of copied bytes: a download that grew
    // while it was read still reports its listed size.
    Json payload = Json::object();
    payload["id"] = id;
    payload["name"] = name;
    payload["dir"] = dir;
    payload["size"] = size;
    payload["ok"] = bool(outcome);
    payload["error"] = cause_of(outcome);
    try {
        events.emit("sftp-file-done", std::move(payload));
    } catch (...) {
    }
}

Task<Result<std::uint64_t>> copy_chunks(ChunkRead read, ChunkWrite write, std::string read_failed,
                                        std::string write_failed, std::function<void(std::uint64_t)> on_chunk) {
    std::uint64_t done = 0;
    for (;;) {
        auto reading = read(kTransferChunk);
        auto chunk = co_await std::move(reading);
        if (!chunk) co_return err(read_failed + chunk.error());
        // Only an empty chunk ends the loop; a short one does not. With full reads, 600,000 bytes
        // arrive as 262,144, 262,144 and 75,712, and a fourth, empty read returns the total. An
        // empty source returns 0 without a write or a callback.
        if (chunk->empty()) co_return done;
        auto writing = write(*chunk);
        auto written = co_await std::move(writing);
        if (!written) co_return err(write_failed + written.error());
        // Counted after the write has succeeded, so progress never includes bytes that were read
        // but not written.
        done += chunk->size();
        if (on_chunk) on_chunk(done);
    }
}

Task<Result<std::uint64_t>> copy_with_progress(const TransferContext& context, ChunkRead read, ChunkWrite write,
                                               std::uint64_t size) {
    auto last_event = Clock::now();
    report_progress(context, 0, size);
    // Captures locals of this coroutine by reference, which holds because the copy is awaited
    // before the frame ends.
    auto on_chunk = [&context, &last_event, size](std::uint64_t done) {
        const auto now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event) >= kProgressSpacing.get()) {
            last_event = Clock::now();
            report_progress(context, done, size);
        }
    };
    auto copying = copy_chunks(std::move(read), std::move(write), "read failed: ", "write failed: ", on_chunk);
    auto copied = co_await std::move(copying);
    // Sent without regard to the spacing, so a short file still gets its end event. If 150 bytes
    // were copied for a listed 100, it says 150 of 150; a failed copy sends none.
    if (copied) report_progress(context, *copied, std::max(size, *copied));
    co_return copied;
}

namespace {

// The local file's bytes again, for a server that takes a file only in place.
RemoteDraft::Rewrite rewrite_from(asio::thread_pool& blocking, std::string local) {
    // The file is opened anew because the upload's own source has already been read to its end.
    // The coroutine uses the lambda's captures, so the lambda must stay alive until the task is
    // done. No progress is reported for this second pass.
    return [&blocking, local = std::move(local)](RemoteDraft& draft) -> Task<Result<void>> {
        auto opening = LocalFile::open_read(blocking, local);
        auto source = co_await std::move(opening);
        if (!source) co_return err("read local failed: " + source.error());
        LocalFile& in = **source;
        ChunkRead read = [&in](std::size_t n) { return in.read(n); };
        ChunkWrite write = [&draft](std::string_view bytes) { return draft.write(bytes); };
        auto copying = copy_chunks(std::move(read), std::move(write), "read failed: ", "write failed: ");
        auto copied = co_await std::move(copying);
        if (!copied) co_return err(std::move(copied.error()));
        co_return Result<void>{};
    };
}

// The remote file is a draft: on any failure the caller discards it and the earlier file stays.
Task<Result<void>> upload_steps(const TransferContext& context, FileTransfer& t, const std::string& local,
                                const std::string& remote, std::unique_ptr<RemoteDraft>& draft) {
    auto opening_local = LocalFile::open_read(t.blocking, local);
    auto source = co_await std::move(opening_local);
    if (!source) co_return err("read local failed: " + source.error());
    auto opening_remote = RemoteDraft::create(t.session, remote, DraftOptions{t.size, std::nullopt});
    auto target = co_await std::move(opening_remote);
    if (!target) co_return err("create remote failed: " + target.error());
    // Handed to the caller's pointer before any byte is copied, so that upload_file can discard
    // the draft after every later failure. If an earlier step fails, the pointer stays null and
    // there is nothing to discard.
    draft = std::move(*target);

    LocalFile& in = **source;
    RemoteDraft& out = *draft;
    ChunkRead read = [&in](std::size_t n) { return in.read(n); };
    ChunkWrite write = [&out](std::string_view bytes) { return out.write(bytes); };
    auto copying = copy_with_progress(context, std::move(read), std::move(write), t.size);
    auto copied = co_await std::move(copying);
    if (!copied) co_return err(std::move(copied.error()));
    auto closing = out.close();
    auto closed = co_await std::move(closing);
    // Checked before the close result, so a failed write is the error reported when both failed.
    if (!closed.written) co_return err("flush failed: " + closed.written.error());
    if (!closed.closed) co_return err("close remote failed: " + closed.closed.error());
    auto committing = out.commit(rewrite_from(t.blocking, local));
    auto committed = co_await std::move(committing);
    if (!committed) co_return err("replace remote failed: " + committed.error());
    co_return Result<void>{};
}

Task<Result<void>> download_steps(const TransferContext& context, FileTransfer& t, const std::string& remote,
                                  LocalPlace local) {
    auto opening_remote = t.session.open_read(remote);
    auto source = co_await std::move(opening_remote);
    if (!source) co_return err("open remote failed: " + source.error());
    auto creating = LocalFile::create(t.blocking, std::move(local));
    auto target = co_await std::move(creating);
    if (!target) co_return err("create local failed: " + target.error());

    SftpFile& in = **source;
    LocalFile& out = **target;
    in.expect_size(t.size);
    GrowthBound growth{in, t.size};
    ChunkRead read = [&growth](std::size_t n) { return read_bounded(growth, n); };
    ChunkWrite write = [&out](std::string_view bytes) { return out.write(bytes); };
    auto copying = copy_with_progress(context, std::move(read), std::move(write), t.size);
    auto copied = co_await std::move(copying);
    if (!copied) co_return err(std::move(copied.error()));
    auto finishing = out.finish();
    auto finished = co_await std::move(finishing);
    if (!finished) co_return err("flush local failed: " + finished.error());
    // The remote handle goes with the file object: the client closes it without waiting. A local
    // file that fails before finish() takes its partial bytes with it.
    co_return Result<void>{};
}

} // namespace

Task<Result<void>> upload_file(FileTransfer transfer, std::string local, std::string remote) {
    const TransferContext context{transfer.events, transfer.id, remote_name(remote), "up", transfer.index, transfer.count};
    std::unique_ptr<RemoteDraft> draft;
    auto steps = upload_steps(context, transfer, local, remote, draft);
    auto outcome = co_await std::move(steps);
    // The discard finishes before the done event goes out, and its own result does not replace the
    // error that caused it.
    if (!outcome && draft) co_await draft->discard();
    emit_sftp_file_done(transfer.events, transfer.id, context.name, "up", transfer.size, outcome);
    co_return outcome;
}

Task<Result<void>> download_file(FileTransfer transfer, std::string remote, std::string local) {
    // Not a coroutine itself: it forwards by value, so the returned task owns its arguments and
    // does not depend on this call's locals.
    return download_file(std::move(transfer), std::move(remote), LocalPlace::of(local));
}

Task<Result<void>> download_file(FileTransfer transfer, std::string remote, LocalPlace local) {
    const TransferContext context{transfer.events, transfer.id, remote_name(remote), "down", transfer.index,
                                  transfer.count};
    // The steps borrow the context, the transfer and the remote path from this frame, which is why
    // the parameters are taken by value and the steps are awaited here.
    auto steps = download_steps(context, transfer, remote, std::move(local));
    auto outcome = co_await std::move(steps);
    emit_sftp_file_done(transfer.events, transfer.id, context.name, "down", transfer.size, outcome);
    co_return outcome;
}

} // namespace ql
