#include "sftp/remote_draft.h"

#include <fmt/format.h>

#include "core/uuid.h"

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

std::string draft_path(std::string_view target) {
    const auto slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    if (name.size() > kTempNameRoom) name = name.substr(0, kTempNameRoom);
    return fmt::format("{}.{}.{}.tmp", folder, name, unique_tag());
}

Task<Result<std::unique_ptr<RemoteDraft>>> RemoteDraft::create(SftpClient& client, std::string target) {
    std::optional<std::uint32_t> mode;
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
    if (exists) {
        // A rename needs no write permission on the file itself: the server's own check of an
        // open for writing (no truncation) says whether it may be replaced. A folder fails here.
        auto probing = client.open(target, sftp::FXF_WRITE);
        auto probe = co_await std::move(probing);
        if (!probe) co_return err(std::move(probe.error()));
        probe->reset(); // its CLOSE goes out without a wait for the answer
        if (seen->permissions) mode = *seen->permissions & 07777;
    }

    std::string temp = draft_path(target);
    auto creating = client.open(temp, sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL);
    auto created = co_await std::move(creating);
    if (!created && exists && created.error().starts_with("Permission denied")) {
        // A folder that takes no new file, holding a file that takes writes (a shared
        // configuration file, say): that file can only be written in place.
        auto opening = client.open_write(target);
        auto in_place = co_await std::move(opening);
        if (!in_place) co_return err(std::move(in_place.error()));
        co_return std::unique_ptr<RemoteDraft>(new RemoteDraft(client, std::move(target), {}, std::move(*in_place)));
    }
    if (!created) co_return err(std::move(created.error()));
    std::unique_ptr<RemoteDraft> draft(new RemoteDraft(client, std::move(target), std::move(temp), std::move(*created)));
    if (mode) {
        auto setting = client.set_permissions(draft->temp_, *mode);
        auto set = co_await std::move(setting);
        if (!set) {
            co_await draft->discard();
            co_return err(std::move(set.error()));
        }
    }
    co_return draft;
}

Task<Result<void>> RemoteDraft::commit() {
    if (temp_.empty()) {
        settled_ = true;
        co_return Result<void>{};
    }
    Result<void> renamed;
    if (client_.supports("posix-rename@openssh.com")) {
        auto renaming = client_.posix_rename(temp_, target_);
        renamed = co_await std::move(renaming);
    } else {
        // Version 3 renames refuse an existing target on most servers.
        auto renaming = client_.rename(temp_, target_);
        renamed = co_await std::move(renaming);
        if (!renamed) {
            auto removing = client_.remove(target_);
            (void)co_await std::move(removing);
            auto again = client_.rename(temp_, target_);
            renamed = co_await std::move(again);
        }
    }
    if (!renamed) co_await discard();
    settled_ = true;
    co_return renamed;
}

Task<void> RemoteDraft::discard() {
    if (std::exchange(settled_, true)) co_return;
    file_.reset();
    if (temp_.empty()) co_return; // written in place: nothing to take back
    auto removing = client_.remove(temp_);
    auto removed = co_await std::move(removing);
    // The stream's end kept the temporary from us: the client's owner has another way there. (A
    // create whose answer was lost is left alone: its request may never have gone out, as for
    // every file of a tree after the stream broke.)
    if (removed || !sftp_stream_failed(removed.error()) || !client_.leftover_remover()) co_return;
    auto handing = client_.leftover_remover()(temp_);
    co_await std::move(handing);
}

} // namespace ql
