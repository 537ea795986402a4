#include "sftp/remote_draft.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/uuid.h"
#include "sftp/remote_temporaries.h"

namespace ql {
namespace {

constexpr std::size_t kTempNameRoom = 200;

// 16 hex digits of a fresh UUID: unique enough beside one target.
std::string unique_tag() {
    std::string tag;
    for (char c : uuid_v4())
        if (c != '-' && tag.size() < 16) tag += c;
    return tag;
}

} // namespace

std::string draft_path(std::string_view target, std::string_view suffix) {
    const auto slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    if (name.size() > kTempNameRoom) name = name.substr(0, kTempNameRoom);
    return fmt::format("{}.{}.{}.{}", folder, name, unique_tag(), suffix);
}

Error write_failure_cause(Error cause) {
    if (cause.kind() == ErrorKind::BareFailure) return "the server refused the write (is its disk full?)";
    return cause;
}

RemoteDraft::~RemoteDraft() {
    for (const auto& path : std::exchange(noted_, {})) temporary_record().release(client_.draft_owner().server_id, path);
}

void RemoteDraft::note(const std::string& path, std::uint64_t size, const std::string& earlier_of) {
    const std::string& server = client_.draft_owner().server_id;
    if (server.empty()) return;
    if (temporary_record().note(RemoteTemporary{server, path, size, earlier_of, {}})) noted_.push_back(path);
}

void RemoteDraft::forget(const std::string& path) {
    if (std::erase(noted_, path) > 0) temporary_record().forget(client_.draft_owner().server_id, path);
}

void RemoteDraft::release(const std::string& path) {
    if (std::erase(noted_, path) > 0) temporary_record().release(client_.draft_owner().server_id, path);
}

Task<Result<std::unique_ptr<RemoteDraft>>> RemoteDraft::create(SftpClient& client, std::string target, DraftOptions options) {
    std::optional<std::uint32_t> mode = options.mode;
    auto looking = client.lstat(target);
    auto seen = co_await std::move(looking);
    if (seen && seen->is_symlink()) {
        // The user's link (a dotfile kept elsewhere, say) stays; the file it names is replaced.
        auto resolving = client.realpath(target);
        auto resolved = co_await std::move(resolving);
        if (resolved) target = std::move(*resolved);
        auto stating = client.stat(target);
        seen = co_await std::move(stating);
    }
    const bool exists = seen && (seen->is_regular() || seen->is_dir());
    std::unique_ptr<RemoteDraft> draft(new RemoteDraft(client, std::move(target)));
    if (exists) {
        // A rename needs no write permission on the file itself: the server's own check of an
        // open for writing (no truncation) says whether it may be replaced. A folder fails here.
        auto probing = client.open(draft->target_, sftp::FXF_WRITE);
        auto probe = co_await std::move(probing);
        if (!probe) co_return err(std::move(probe.error()));
        probe->reset(); // its CLOSE goes out without a wait for the answer
        if (!mode && seen->permissions) mode = *seen->permissions & 07777;
        draft->target_existed_ = true;
        draft->earlier_size_ = seen->size.value_or(0);
    }

    // Written down before it exists: a program killed from here on leaves it to the next session.
    std::string temp = draft_path(draft->target_);
    draft->bound_ = options.size;
    draft->note(temp, options.size);
    // Made with the bits it will have (less the server's umask), so it is never more open.
    auto creating = client.open(temp, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL, mode);
    auto created = co_await std::move(creating);
    if (!created) {
        // A create whose answer was lost may have made it: the next session looks.
        if (sftp_stream_failed(created.error())) draft->release(temp);
        else draft->forget(temp);
    }
    if (!created && exists && created.error().kind() == ErrorKind::PermissionDenied) {
        // A folder that takes no new file, holding a file that takes writes (a shared
        // configuration file, say): that file can only be written in place.
        auto opening = client.open_write(draft->target_);
        auto in_place = co_await std::move(opening);
        if (!in_place) co_return err(std::move(in_place.error()));
        draft->file_ = std::move(*in_place);
        co_return draft;
    }
    if (!created) co_return err(std::move(created.error()));
    draft->temp_ = std::move(temp);
    draft->file_ = std::move(*created);
    if (mode && !options.mode) {
        // The bits the umask took at the create.
        auto setting = client.set_permissions(draft->temp_, *mode);
        auto set = co_await std::move(setting);
        if (!set) {
            co_await draft->discard();
            co_return err(std::move(set.error()));
        }
    }
    co_return draft;
}

Task<Result<void>> RemoteDraft::write(std::string_view bytes) {
    const bool into_temp = !temp_.empty() && std::ranges::find(noted_, temp_) != noted_.end();
    if (into_temp && written_ + bytes.size() > bound_) {
        // Larger than expected (a file still growing): the bound written down grows first.
        bound_ = std::max(bound_ * 2, written_ + bytes.size());
        temporary_record().resize(client_.draft_owner().server_id, temp_, bound_);
    }
    written_ += bytes.size();
    auto writing = file_->write(bytes);
    auto wrote = co_await std::move(writing);
    if (!wrote) co_return err(write_failure_cause(std::move(wrote.error())));
    co_return Result<void>{};
}

Task<SftpFile::Closing> RemoteDraft::close() {
    auto closing = file_->flush_and_close(true);
    auto closed = co_await std::move(closing);
    if (!closed.written) closed.written = err(write_failure_cause(std::move(closed.written.error())));
    co_return closed;
}

Result<void> RemoteDraft::failed_keeping(std::string cause) {
    // Complete, and the user is told where: no longer ours to remove.
    forget(temp_);
    settled_ = true;
    return err(fmt::format("{}; the new content is at {}", cause, temp_));
}

Task<void> RemoteDraft::let_go() {
    settled_ = true;
    for (const auto& path : std::exchange(noted_, {})) temporary_record().release(client_.draft_owner().server_id, path);
    if (const auto& elsewhere = client_.draft_owner().settle_elsewhere) {
        auto settling = elsewhere();
        co_await std::move(settling);
    }
}

Task<RemoteDraft::Placing> RemoteDraft::place(bool posix) {
    auto renaming = posix ? client_.posix_rename(temp_, target_) : client_.rename(temp_, target_);
    auto renamed = co_await std::move(renaming);
    if (renamed) {
        forget(temp_);
        settled_ = true;
        co_return Placing{true, std::move(renamed)};
    }
    if (sftp_stream_failed(renamed.error())) {
        co_await let_go();
        co_return Placing{true, std::move(renamed)};
    }
    co_return Placing{false, std::move(renamed)};
}

Task<Result<void>> RemoteDraft::commit(Rewrite again) {
    file_.reset();
    if (temp_.empty()) {
        settled_ = true;
        co_return Result<void>{};
    }
    if (client_.supports("posix-rename@openssh.com")) {
        auto placing = place(true);
        auto placed = co_await std::move(placing);
        if (placed.settled) co_return std::move(placed.outcome);
        // Offered but refused: the plain way below.
    }
    if (!target_existed_) {
        auto placing = place(false);
        auto placed = co_await std::move(placing);
        if (placed.settled) co_return std::move(placed.outcome);
        Result<void>& renamed = placed.outcome;
        // Refused: a target that came meanwhile, or a server that renames nothing.
        auto looking = client_.lstat(target_);
        auto seen = co_await std::move(looking);
        if (!seen && sftp_stream_failed(seen.error())) {
            co_await let_go();
            co_return err(std::move(seen.error()));
        }
        if (!seen) {
            auto writing = write_in_place(again, std::move(renamed.error()));
            co_return co_await std::move(writing);
        }
        if (!seen->is_regular()) co_return failed_keeping(std::move(renamed.error()));
        earlier_size_ = seen->size.value_or(0);
    }
    auto replacing = replace_aside(again);
    co_return co_await std::move(replacing);
}

// Version 3 renames refuse an existing target on most servers: the earlier file steps aside
// first, and comes back when the new one cannot take its place.
Task<Result<void>> RemoteDraft::replace_aside(const Rewrite& again) {
    aside_ = draft_path(target_, "old");
    note(aside_, earlier_size_, target_);
    auto moving = client_.rename(target_, aside_);
    auto moved = co_await std::move(moving);
    if (!moved) {
        if (sftp_stream_failed(moved.error())) {
            co_await let_go();
            co_return moved;
        }
        forget(aside_);
        // The server renames nothing: the earlier way, in place.
        auto writing = write_in_place(again, std::move(moved.error()));
        co_return co_await std::move(writing);
    }
    auto placing = client_.rename(temp_, target_);
    auto placed = co_await std::move(placing);
    if (placed) {
        forget(temp_);
        auto removing = client_.remove(aside_);
        auto removed = co_await std::move(removing);
        // One the server will not remove stays as it is: trying again would not change that.
        if (!removed && sftp_stream_failed(removed.error())) release(aside_);
        else forget(aside_);
        settled_ = true;
        co_return placed;
    }
    if (sftp_stream_failed(placed.error())) {
        co_await let_go();
        co_return placed;
    }
    auto restoring = client_.rename(aside_, target_);
    auto restored = co_await std::move(restoring);
    if (restored) {
        forget(aside_);
        co_return failed_keeping(std::move(placed.error()));
    }
    if (sftp_stream_failed(restored.error())) {
        co_await let_go();
        co_return placed;
    }
    forget(aside_);
    forget(temp_);
    settled_ = true;
    co_return err(fmt::format("{}; the earlier file is at {} and the new content at {}", placed.error(), aside_, temp_));
}

Task<Result<void>> RemoteDraft::write_in_place(const Rewrite& again, std::string cause) {
    if (!again) co_return failed_keeping(std::move(cause));
    auto opening = client_.open_write(target_);
    auto opened = co_await std::move(opening);
    if (!opened) {
        if (sftp_stream_failed(opened.error())) {
            co_await let_go();
            co_return err(std::move(opened.error()));
        }
        co_return failed_keeping(std::move(opened.error()));
    }
    file_ = std::move(*opened);
    const std::string temp = std::exchange(temp_, {}); // the writes go to the target now
    auto rewriting = again(*this);
    Result<void> outcome = co_await std::move(rewriting);
    if (outcome) {
        auto closing = close();
        auto closed = co_await std::move(closing);
        outcome = !closed.written ? std::move(closed.written) : std::move(closed.closed);
    }
    file_.reset();
    temp_ = temp;
    if (!outcome) {
        if (sftp_stream_failed(outcome.error())) {
            co_await let_go();
            co_return outcome;
        }
        co_return failed_keeping(std::move(outcome.error()));
    }
    auto removing = client_.remove(temp_);
    auto removed = co_await std::move(removing);
    if (!removed && sftp_stream_failed(removed.error())) release(temp_);
    else forget(temp_);
    settled_ = true;
    co_return outcome;
}

Task<void> RemoteDraft::discard() {
    if (std::exchange(settled_, true)) co_return;
    file_.reset();
    if (temp_.empty()) co_return; // written in place: nothing to take back
    auto removing = client_.remove(temp_);
    auto removed = co_await std::move(removing);
    // The stream's end kept the temporary from us: the owner's other way, or the next session.
    if (!removed && sftp_stream_failed(removed.error())) {
        co_await let_go();
        co_return;
    }
    forget(temp_);
}

} // namespace ql
