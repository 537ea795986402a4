#pragma once
// The watcher of one locally edited copy of a remote file: every 2 s it looks at the copy's
// last-write time; a change that holds for 400 ms is uploaded over the remote file and reported
// as "sftp-edit-uploaded" or "sftp-edit-error" ({error, name}). It ends when its SFTP session is
// gone or the copy has been missing at three checks in a row, and then deletes the edit folder —
// unless its last upload failed or a change is still waiting: the copy may hold the only edits.
#include <filesystem>
#include <memory>
#include <string>

#include "core/event_sink.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_manager.h"

namespace ql {

inline const TimeLimit kEditPollInterval{"sftp_edit_poll", std::chrono::seconds(2)};
inline const TimeLimit kEditSettleDelay{"sftp_edit_settle", std::chrono::milliseconds(400)};
inline constexpr unsigned kEditMissingLimit = 3;
inline constexpr std::size_t kEditUploadBuffer = 8192;

struct EditWatch {
    EventSink& events;
    asio::thread_pool& blocking;
    std::filesystem::path folder; // owned by the watcher: deleted when it ends
    std::filesystem::path copy;
    std::string remote;           // the upload target and the events' name
    std::string id;               // the SFTP session's id: the events say whose edit it was
    std::weak_ptr<SftpConnection> session;
};

// Runs detached until it ends by itself.
Task<void> edit_watch_task(EditWatch watch);

// The whole copy over the remote file, through a draft renamed over it at the end: a failed
// upload leaves the remote file as it was. Errors: the system's cause, or the SFTP client's
// text, without prefix.
Task<Result<void>> upload_edited_file(SftpClient& session, asio::thread_pool& blocking, std::filesystem::path copy,
                                      std::string remote);

} // namespace ql
