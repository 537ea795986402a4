#pragma once
// A remote file replaced whole or not at all, on any server. The bytes go to a hidden temporary
// beside the target, created exclusively (never an existing file); until commit() the target
// keeps its earlier bytes. A target that exists must be writable (a read-only file stays
// refused, as an open for writing would refuse it) and its permission bits carry over, from the
// moment the temporary is made; a target that is a link is resolved by the server, so the file
// it names is replaced and the link stays.
//
// commit() never loses either file. With posix-rename@openssh.com the temporary replaces the
// target in one step. Else the earlier file is first moved aside to a hidden name, the
// temporary renamed into its place, and only then is the earlier file removed (a server that
// refuses the removal keeps it under that name); when a step fails, the earlier file is put
// back. A server that cannot rename at all gets the bytes again, written over the target in
// place (the caller still has them), the one way a failure can leave the target cut short. A
// complete temporary is never removed on a failure: the error says where it is. A folder that
// refuses new files but holds a target that takes writes is written in place from the start.
//
// What a draft leaves on the server (its temporary, the earlier file moved aside) is written
// down before it is made, under the client's draft owner, and crossed out once settled
// (remote_temporaries.h), so that the next session settles what a killed program left.
//
// Use: create, write(), close(), then commit(); on any failure before the commit, discard().
// The draft borrows the client, which must outlive it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"

namespace ql {

struct DraftOptions {
    std::uint64_t size = 0;              // the bytes expected: the first bound written down
    std::optional<std::uint32_t> mode;   // the file's permission bits whatever the target had
};

// A failure cause of a write as the user should read it: the server's generic failure status
// ("Failure: Failure") says nothing, and on a write it is most often a full disk.
Error write_failure_cause(Error cause);

class RemoteDraft {
public:
    ~RemoteDraft(); // a draft neither committed nor discarded leaves its entries to the next session

    // Errors: the SFTP client's text of the probe or the create.
    static Task<Result<std::unique_ptr<RemoteDraft>>> create(SftpClient& client, std::string target,
                                                             DraftOptions options = {});

    // Errors: the client's text (write_failure_cause).
    Task<Result<void>> write(std::string_view bytes);
    // The writes' outcome (fsync@openssh.com first where the server offers it) and the CLOSE's.
    Task<SftpFile::Closing> close();

    // Writes the whole content again through draft.write(), for the in-place write.
    using Rewrite = std::function<Task<Result<void>>(RemoteDraft& draft)>;
    // Puts the closed temporary in the target's place (see above). Errors: the client's text,
    // followed where a file is left under a hidden name by "; the new content is at {path}" or
    // "; the earlier file is at {path} and the new content at {path}".
    Task<Result<void>> commit(Rewrite again);
    // Drops the handle and removes the temporary; its failures are ignored. When the client's
    // stream is gone, the temporary is left to the draft owner's other way to the server, else
    // to the next session. Nothing happens after a commit or an earlier discard.
    Task<void> discard();

    RemoteDraft(const RemoteDraft&) = delete;
    RemoteDraft& operator=(const RemoteDraft&) = delete;

private:
    RemoteDraft(SftpClient& client, std::string target) : client_(client), target_(std::move(target)) {}
    // One rename of the temporary into the target's place; settled when that is the end of the
    // draft (it is in place, or the stream is gone), else the outcome is the server's refusal.
    struct Placing {
        bool settled;
        Result<void> outcome;
    };
    Task<Placing> place(bool posix);
    Task<Result<void>> replace_aside(const Rewrite& again);
    Task<Result<void>> write_in_place(const Rewrite& again, std::string cause);
    // A failure that leaves the complete temporary to the user: the error says where it is.
    Result<void> failed_keeping(std::string cause);
    // The stream is gone: what is written down waits for the owner's other way or the next session.
    Task<void> let_go();
    void note(const std::string& path, std::uint64_t size, const std::string& earlier_of = {});
    void forget(const std::string& path);
    void release(const std::string& path);

    SftpClient& client_;
    std::string target_; // the file replaced (a link's target already resolved)
    std::string temp_;   // empty when written in place from the start
    std::unique_ptr<SftpFile> file_;
    bool target_existed_ = false;
    std::uint64_t earlier_size_ = 0;
    std::uint64_t written_ = 0, bound_ = 0; // bytes sent to the temporary, and the bound written down
    std::vector<std::string> noted_;        // what of ours is written down and still held
    std::string aside_;                     // the earlier file's hidden name while it is moved aside
    bool settled_ = false;                  // committed or discarded
};

// A fresh hidden name beside target ("/"-separated, local or remote): ".{name}.{16 hex
// digits}.{suffix}" in the target's folder, the name cut to 200 bytes so the whole stays a valid
// name.
std::string draft_path(std::string_view target, std::string_view suffix = "tmp");

} // namespace ql
