#pragma once
// A remote file replaced whole or not at all. The bytes go to a hidden temporary name beside the
// target, created exclusively (never an existing file), and only commit() renames it over the
// target; until then the target keeps its earlier bytes, and a failed writer discards the
// temporary. A target that exists must be writable (a read-only file stays refused, as an open
// for writing would refuse it) and its permission bits carry over; a target that is a link is
// resolved by the server, so the file it names is replaced and the link stays. A file in a
// folder that refuses new files but that itself takes writes can only be written in place, as
// before: only then does a failure leave it cut short.
//
// Use: create, write through file(), flush and close it, then commit(); on any failure before
// the commit, discard(). The draft borrows the client, which must outlive it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"

namespace ql {

class RemoteDraft {
public:
    // Errors: the SFTP client's text of the probe or the create.
    static Task<Result<std::unique_ptr<RemoteDraft>>> create(SftpClient& client, std::string target);

    SftpFile& file() { return *file_; }

    // Renames the closed temporary over the target: posix-rename@openssh.com where the server
    // offers it, else a plain rename, and when that fails the target's removal and the rename
    // again. Errors: the client's text; the temporary is then removed.
    Task<Result<void>> commit();
    // Drops the handle and removes the temporary; its failures are ignored. When the client's
    // stream is gone the temporary goes to the client's leftover remover (draft_leftovers.h),
    // if it has one. Nothing happens after a commit or an earlier discard.
    Task<void> discard();

private:
    RemoteDraft(SftpClient& client, std::string target, std::string temp, std::unique_ptr<SftpFile> file)
        : client_(client), target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}
    SftpClient& client_;
    std::string target_; // the file replaced (a link's target already resolved)
    std::string temp_; // empty when written in place
    std::unique_ptr<SftpFile> file_;
    bool settled_ = false; // committed or discarded
};

// A fresh hidden temporary name beside target ("/"-separated, local or remote): ".{name}.{16 hex
// digits}.tmp" in the target's folder, the name cut to 200 bytes so the whole stays a valid name.
std::string draft_path(std::string_view target);

} // namespace ql
