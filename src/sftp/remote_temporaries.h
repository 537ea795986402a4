#pragma once
// What this program leaves on servers while it replaces a file there: the hidden temporaries of
// remote drafts (remote_draft.h) and the earlier files a replace moves aside. Each is written
// down before it is made, in a small private record beside servers.toml, and crossed out once
// settled, so a program killed in the middle leaves the record behind. The next session to that
// saved server (sftp_connect, a paste upload, the usage read) settles what is still there: a
// temporary is removed; an earlier file goes back to its place when that is empty and is removed
// when the replace got there. Only names the record lists are touched, and only while they are
// still ours: a regular file of no more bytes than we wrote, listed by a process that has ended,
// or by this one for a draft that had to let it go.
//
// The record: JSON, at most kTemporaryRecordLimit entries (a new one pushes out the oldest),
// written whole to one fixed temporary name and renamed over, under a lock file of its own, so
// that processes on one profile keep each other's entries. It is not synced to disk: it is for a
// killed program, whose written pages the system keeps. A file that does not read as a record
// is set aside as "{name}.damaged" and the record starts empty. No failure here fails a
// transfer: an entry that cannot be written down only means that a kill may leave its file.
// Paths that are not UTF-8 are not written down. Any thread; file work is brief and inline.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/runtime.h"
#include "fs/process_lock.h"
#include "sftp/sftp_client.h"
#include "ssh/ssh_connection.h"

namespace ql {

inline constexpr std::size_t kTemporaryRecordLimit = 256;
inline constexpr std::size_t kTemporaryRecordBytes = 1u << 20;
inline constexpr const char* kTemporaryRecordName = "remote-temporaries.json";

struct RemoteTemporary {
    std::string server;      // the saved server's id
    std::string path;        // on that server
    std::uint64_t size = 0;  // the most bytes it holds while it is ours
    std::string earlier_of;  // an earlier file moved aside: where it was; empty for a temporary
    std::string owner;       // the process that wrote it down (process_identity.h)

    bool operator==(const RemoteTemporary&) const = default;
};

class TemporaryRecord {
public:
    // The record's file is asked for at each operation (the profile may move between calls).
    explicit TemporaryRecord(std::function<std::filesystem::path()> file);
    TemporaryRecord(const TemporaryRecord&) = delete;
    TemporaryRecord& operator=(const TemporaryRecord&) = delete;

    // Writes the entry down as this process's, held until forget() or release(). False when it
    // could not be written down.
    bool note(RemoteTemporary entry);
    // A larger bound for an entry of this process (a file that kept growing while it was sent).
    void resize(const std::string& server, const std::string& path, std::uint64_t size);
    // Crossed out: the file is gone, or is left where an error told the user it is.
    void forget(const std::string& server, const std::string& path);
    // No longer held: left written down for the next session to settle.
    void release(const std::string& server, const std::string& path);
    // The server's entries that nothing running holds, oldest first.
    std::vector<RemoteTemporary> unheld(const std::string& server);
    // Every entry, oldest first.
    std::vector<RemoteTemporary> entries();

private:
    std::function<std::filesystem::path()> file_;
    ProcessLock lock_;
    std::set<std::pair<std::string, std::string>> held_; // guarded by lock_
};

// The record of the current profile: kTemporaryRecordName in config_dir().
TemporaryRecord& temporary_record();

// The whole settling over a fresh channel when a client's stream is gone.
inline const TimeLimit kLeftoverRemovalLimit{"sftp_leftover", std::chrono::seconds(5)};

// Settles the record's unheld entries of server_id through client, one after another. An entry
// the server answered for is crossed out; when the stream breaks, it and the rest stay.
Task<void> settle_temporaries(SftpClient& client, TemporaryRecord& record, const std::string& server_id);

// The owner of the drafts of a session on connection to server_id: when a draft's stream is
// gone, its entries are settled over a fresh SFTP channel of that connection, opened for it and
// closed after, within kLeftoverRemovalLimit; past the limit the connection is given up
// (abandoned): its session's stream is gone already. When the connection is down too, the
// entries wait for the next session.
SftpClient::DraftOwner draft_owner_on(std::weak_ptr<SshConnection> connection, std::string server_id);

} // namespace ql
