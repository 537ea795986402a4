#pragma once
// The SFTP client: protocol version 3 over a byte stream (the SFTP channel of an SSH
// connection, see sftp_channel.h). One reader matches replies to requests by id, so any number
// of requests from any number of tasks are in flight at once; every request waits at most
// kSftpRequestLimit for its reply. File reads and writes are pipelined.
//
// Threads: the client's state lives on its own strand: a strand of the runtime for a stream, or
// the loop thread of the connection whose channel it speaks over (no thread between a request
// and the channel then). Every method may be called from any task and thread; a task that runs
// on executor() reaches the client without a hand-off. Methods return the client's failure texts:
//   "{status name}: {server message}"  the server answered with a failure status
//   "Timeout"                          no reply within the request limit
//   "Unexpected packet"                a reply of a type that does not fit the request
//   "I/O: {cause}"                     the byte stream failed or ended
//   "Limit exceeded: {detail}"         a packet beyond the server's announced or our own limit
//   "Bad message: malformed reply"     a reply that does not decode
//
// A hostile server bounds nothing of ours: a folder listing stops beyond kListingEntryLimit
// entries ("." and ".." not counted) or kListingByteLimit bytes of names ("Limit exceeded: …"),
// chunks are never smaller than kSmallestChunk whatever the server announces, and an open file
// keeps at most kFileWindow bytes and kFileRequests requests in flight per direction.
//
// Lifetime: the client is shared; when the last reference goes, its stream is closed and
// requests still waiting fail with "I/O: …". Open files keep their client alive.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_packet.h"
#include "ssh/channel_port.h"

namespace ql {

inline const TimeLimit kSftpRequestLimit{"sftp_request", std::chrono::seconds(10)};
// Well above the largest folders people keep (a hundred thousand entries lists whole).
inline constexpr std::size_t kListingEntryLimit = 500000;
inline constexpr std::size_t kListingByteLimit = 64u << 20;
inline constexpr std::uint32_t kSmallestChunk = 4096;
inline constexpr std::uint64_t kFileWindow = 4u << 20;
inline constexpr std::size_t kFileRequests = 128;

using SftpAttributes = sftp::Attributes;
using SftpName = sftp::Name;

// Whether a failure is the byte stream failing or ending ("I/O: …"): the client is broken for
// good, and the server never saw the request, or its answer was lost.
bool sftp_stream_failed(const Error& error);

class SftpFile;

class SftpClient : public std::enable_shared_from_this<SftpClient> {
public:
    // Starts a client on a connected stream socket: sends INIT and waits for the server's
    // VERSION, within the request limit.
    static Task<Result<std::shared_ptr<SftpClient>>> start(asio::any_io_executor executor, Fd stream);
    // The same over a channel handed over on its connection's loop thread, with `loop` that
    // connection's executor (ssh/channel_port.h).
    static Task<Result<std::shared_ptr<SftpClient>>> start(asio::any_io_executor loop, std::shared_ptr<ChannelPort> port);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // The server's canonical form of a path (REALPATH).
    Task<Result<std::string>> realpath(std::string path);
    // Attributes of a path, following links (STAT) or not (LSTAT).
    Task<Result<SftpAttributes>> stat(std::string path);
    Task<Result<SftpAttributes>> lstat(std::string path);
    // Every entry of a folder in the server's order, "." and ".." included (OPENDIR, READDIR
    // until end of file, a failure of any of them fails the read; then CLOSE, whose answer is not
    // waited for). The long names are not kept. Beyond the listing limits: "Limit exceeded: a
    // folder listing of more than 500000 entries" / "… of more than 64 MiB".
    Task<Result<std::vector<SftpName>>> read_dir(std::string path);
    // The same read, each entry handed to `take` as its batch arrives instead of kept, so a large
    // folder is held only in the caller's own form. On a failure the entries taken so far were
    // taken all the same.
    using TakeEntry = std::function<void(SftpName&& entry)>;
    Task<Result<void>> read_dir_each(std::string path, TakeEntry take);
    // One folder with an empty attribute set (the server picks the mode).
    Task<Result<void>> mkdir(std::string path);
    Task<Result<void>> rmdir(std::string path);
    Task<Result<void>> remove(std::string path);
    // One SSH_FXP_RENAME, no extension.
    Task<Result<void>> rename(std::string from, std::string to);
    // posix-rename@openssh.com: replaces an existing `to` in one step. Only when supports() it.
    Task<Result<void>> posix_rename(std::string from, std::string to);
    // SETSTAT with the permission bits alone.
    Task<Result<void>> set_permissions(std::string path, std::uint32_t permissions);
    // Whether the server's VERSION named the extension.
    bool supports(std::string_view extension) const;

    // Opens a file: flags are sftp::FXF_* (read: FXF_READ; write: FXF_WRITE|FXF_CREAT|FXF_TRUNC),
    // with an empty attribute set, or only the permission bits a file it creates starts with.
    Task<Result<std::unique_ptr<SftpFile>>> open(std::string path, std::uint32_t flags,
                                                 std::optional<std::uint32_t> permissions = std::nullopt);
    Task<Result<std::unique_ptr<SftpFile>>> open_read(std::string path);
    Task<Result<std::unique_ptr<SftpFile>>> open_write(std::string path);

    // Sizes the server announced (limits extension), or the protocol's safe defaults.
    std::uint32_t read_chunk() const;
    std::uint32_t write_chunk() const;

    // Ends the session at once: the stream closes, waiting requests fail.
    void close();

    // Where the client's state lives: a task spawned here sends and takes its replies in place.
    asio::any_io_executor executor() const;

    // Whose drafts (remote_draft.h) this client carries: the saved server under whose id they
    // write down what they leave on the server (remote_temporaries.h), and the owner's other way
    // to that server, which settles what a draft had to leave when this client's stream ended.
    // Set by the owner before the client is shared, read-only after; a client without an id
    // writes nothing down.
    struct DraftOwner {
        std::string server_id;
        std::function<Task<void>()> settle_elsewhere; // may be empty
    };
    void set_draft_owner(DraftOwner owner) { draft_owner_ = std::move(owner); }
    const DraftOwner& draft_owner() const { return draft_owner_; }

    struct State;

private:
    explicit SftpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static Task<Result<std::shared_ptr<SftpClient>>> begin(std::shared_ptr<State> state);
    friend class SftpFile;
    std::shared_ptr<State> state_;
    DraftOwner draft_owner_;
};

// An open remote file with a current offset. Reads run ahead of the caller (a bounded window
// of READ requests in flight) and writes are sent without waiting for each reply (a bounded
// window of WRITE requests), so a transfer keeps the stream busy in both directions. A write
// failure shows at the next write, flush or close.
class SftpFile {
public:
    ~SftpFile(); // closes the handle without waiting when close() was not called
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    // The size the caller expects (a listing's or stat's): reads then ask for no more than that
    // and one request beyond it, so small files take one round trip. Only a hint: a longer file
    // is still read to its end.
    void expect_size(std::uint64_t size);
    // Up to max bytes from the current offset; an empty result at end of file.
    Task<Result<std::string>> read(std::size_t max);
    // Writes all of data at the current offset (the bytes are copied before it returns).
    Task<Result<void>> write(std::string_view data);
    // Attributes of the open file (FSTAT).
    Task<Result<SftpAttributes>> stat();
    // Moves the current offset (from the start of the file).
    Task<void> seek(std::uint64_t offset);
    // Waits until every write sent so far is answered.
    Task<Result<void>> flush();
    // The outcome of the writes (as flush reports it) and of the CLOSE, in one round trip: the
    // CLOSE goes out behind the writes, which a server carries out in order on one handle.
    struct Closing {
        Result<void> written;
        Result<void> closed;
    };
    // With sync, fsync@openssh.com goes out between the writes and the CLOSE (only when the
    // server offers it), and its failure is the writes' failure.
    Task<Closing> flush_and_close(bool sync = false);
    // flush_and_close, its first failure.
    Task<Result<void>> close();

    struct State;

private:
    friend class SftpClient;
    SftpFile(std::shared_ptr<SftpClient> client, std::shared_ptr<State> state)
        : client_(std::move(client)), state_(std::move(state)) {}
    std::shared_ptr<SftpClient> client_;
    std::shared_ptr<State> state_;
};

} // namespace ql
