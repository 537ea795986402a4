/*
 * Watches a local copy by polling its write time and sends each settled change to the server.
 * edit_watch_task decides when to upload and whether the folder may go at the end;
 * upload_edited_file does one upload. That upload reads the copy through a LocalFile into a
 * RemoteDraft, closes the draft and then commits it, and discards it when a step fails. File
 * system calls run on the blocking pool, and each outcome goes out through emit_result.
 */
#include "sftp/edit_watch.h"

#include <sys/stat.h>

#include <optional>

#include "sftp/local_file.h"
#include "sftp/remote_draft.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// The last-write time at full resolution, following links; nothing when it cannot be read.
using WriteTime = std::pair<std::int64_t, long>;

std::optional<WriteTime> write_time(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are compared together, so two saves within one second still differ
    // where the file system records the fraction.
    return WriteTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Task<std::optional<WriteTime>> write_time(asio::thread_pool& blocking, const fs::path& path) {
    auto look = [path] { return write_time(path); };
    auto looking = run_blocking(blocking, std::move(look));
    co_return co_await std::move(looking);
}

// The session id goes with the name, so that only the window of that session takes the event.
void emit_result(EventSink& events, const std::string& remote, const std::string& id, const Result<void>& outcome) {
    Json payload = Json::object();
    payload["error"] = outcome ? std::string() : outcome.error().text();
    payload["name"] = remote;
    payload["id"] = id;
    // An event that cannot be delivered must not end the watcher, so what emit throws is dropped.
    try {
        events.emit(outcome ? "sftp-edit-uploaded" : "sftp-edit-error", std::move(payload));
    } catch (...) {
    }
}

} // namespace

namespace {

Task<Result<void>> copy_into(LocalFile& in, RemoteDraft& draft) {
    for (;;) {
        auto reading = in.read(kEditUploadBuffer);
        auto bytes = co_await std::move(reading);
        auto chunk = CO_TRY(std::move(bytes));
        // An empty chunk is the end of the file, not an error; an empty copy therefore writes
        // nothing and still succeeds.
        if (chunk.empty()) co_return Result<void>{};
        auto writing = draft.write(chunk);
        auto written = co_await std::move(writing);
        CO_TRY(std::move(written));
    }
}

Task<Result<void>> upload_to_draft(LocalFile& in, RemoteDraft& draft, asio::thread_pool& blocking, fs::path copy) {
    auto copying = copy_into(in, draft);
    auto copied = co_await std::move(copying);
    CO_TRY(std::move(copied));
    auto closing = draft.close();
    auto closed = co_await std::move(closing);
    // The write outcome is looked at before the close outcome, so the earlier cause is the one
    // reported. Either failure returns before commit, and the target is not replaced by an
    // incomplete draft.
    CO_TRY(std::move(closed.written));
    CO_TRY(std::move(closed.closed));
    // The copy again, for a server that takes files only in place.
    RemoteDraft::Rewrite again = [&blocking, copy](RemoteDraft& d) -> Task<Result<void>> {
        // The copy is opened anew because in has already been read to its end.
        auto opening = LocalFile::open_read(blocking, copy.native());
        auto source = co_await std::move(opening);
        auto in_again = CO_TRY(std::move(source));
        co_return co_await copy_into(*in_again, d);
    };
    auto committing = draft.commit(std::move(again));
    co_return co_await std::move(committing);
}

} // namespace

Task<Result<void>> upload_edited_file(SftpClient& session, asio::thread_pool& blocking, fs::path copy,
                                      std::string remote) {
    auto opening_local = LocalFile::open_read(blocking, copy.native());
    auto source = co_await std::move(opening_local);
    auto in = CO_TRY(std::move(source));
    auto measure = [copy]() -> std::uint64_t {
        std::error_code ec;
        const auto size = fs::file_size(copy, ec);
        // A size that cannot be read becomes 0. That does no harm: the draft takes it as an
        // expected size, not as a limit, and raises it as larger writes come.
        return ec ? 0 : std::uint64_t(size);
    };
    auto measuring = run_blocking(blocking, std::move(measure));
    const std::uint64_t size = co_await std::move(measuring);
    auto opening_remote = RemoteDraft::create(session, remote, DraftOptions{size, std::nullopt});
    auto target = co_await std::move(opening_remote);
    auto draft = CO_TRY(std::move(target));
    auto uploading = upload_to_draft(*in, *draft, blocking, copy);
    auto uploaded = co_await std::move(uploading);
    // Takes the temporary back after a failed copy or close. When commit has already settled the
    // draft, discard returns at once, so content that commit chose to keep is not removed.
    if (!uploaded) co_await draft->discard();
    co_return uploaded;
}

Task<void> edit_watch_task(EditWatch w) {
    // The time at the start is the baseline, so the freshly downloaded copy is not uploaded by
    // itself. If it cannot be read, the first time that can be read counts as a change.
    std::optional<WriteTime> last_seen = co_await write_time(w.blocking, w.copy);
    unsigned misses = 0;
    bool last_upload_failed = false;
    bool keep_folder = false;
    for (;;) {
        co_await sleep_for(kEditPollInterval.get());
        // Locked anew in each round and let go before the next poll sleep, so an idle watcher does
        // not keep the session alive.
        auto session = w.session.lock();
        if (!session) {
            // The copy may hold the only edits: a failed upload or an unsent change keeps it.
            const auto now = co_await write_time(w.blocking, w.copy);
            keep_folder = last_upload_failed || (now && now != last_seen);
            break;
        }
        const auto current = co_await write_time(w.blocking, w.copy);
        if (!current) {
            // Only misses in a row count: a save that removes and recreates the file may hide it
            // from one check, and the next sighting resets the count.
            if (++misses >= kEditMissingLimit) break;
            continue;
        }
        misses = 0;
        if (last_seen && *last_seen == *current) continue;
        co_await sleep_for(kEditSettleDelay.get());
        if (co_await write_time(w.blocking, w.copy) != current) continue; // still being written: seen again next time
        // Set before the upload, so a save made while it runs shows a different time and is sent
        // in the next round. A failed upload is not repeated until the copy changes again.
        last_seen = current;
        auto uploading = upload_edited_file(*session->sftp_session, w.blocking, w.copy, w.remote);
        auto outcome = co_await std::move(uploading);
        last_upload_failed = !outcome;
        emit_result(w.events, w.remote, w.id, outcome);
    }
    if (!keep_folder) {
        auto remove = [folder = w.folder] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        };
        auto removing = run_blocking(w.blocking, std::move(remove));
        co_await std::move(removing);
    }
}

} // namespace ql
