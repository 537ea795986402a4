#include "sftp/remote_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "core/fd.h"
#include "core/json.h"
#include "core/json_bounded.h"
#include "core/unicode.h"
#include "fs/config_location.h"
#include "platform/process_identity.h"
#include "sftp/sftp_channel.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

fs::path beside(const fs::path& file, std::string_view suffix) {
    fs::path p = file;
    p += std::string(suffix);
    return p;
}

// A member of an object, null when it has none.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The entries a record's text holds, or nothing when it is not a record.
std::optional<std::vector<RemoteTemporary>> parse_entries(std::string_view text) {
    auto value = json_parse_bounded(text, 4);
    if (!value || !value->is_object() || member(*value, "version") != Json(1)) return std::nullopt;
    const Json& list = member(*value, "entries");
    if (!list.is_array()) return std::nullopt;
    std::vector<RemoteTemporary> out;
    for (const Json& e : list) {
        if (!e.is_object()) return std::nullopt;
        const Json &server = member(e, "server"), &path = member(e, "path"), &size = member(e, "size"),
                   &owner = member(e, "owner"), &earlier = member(e, "earlierOf");
        if (!server.is_string() || !path.is_string() || !size.is_number_unsigned() || !owner.is_string() ||
            !(earlier.is_null() || earlier.is_string()))
            return std::nullopt;
        out.push_back({server.get<std::string>(), path.get<std::string>(), size.get<std::uint64_t>(),
                       earlier.is_null() ? std::string() : earlier.get<std::string>(), owner.get<std::string>()});
    }
    return out;
}

// The record's entries: empty when there is no file, or when it was damaged (then set aside).
// Nothing when it cannot be read for another reason: the caller then leaves it alone rather than
// write over entries it could not see.
std::optional<std::vector<RemoteTemporary>> read_entries(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::vector<RemoteTemporary>{};
        if (errno != ELOOP) return std::nullopt;
    }
    std::optional<std::vector<RemoteTemporary>> entries;
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kTemporaryRecordBytes) {
        auto text = read_all(fd.get(), std::size_t(st.st_size));
        if (!text) return std::nullopt;
        entries = parse_entries(*text);
    }
    if (entries) return entries;
    // Not a record (a link, a pipe, too large, not ours in form): out of the way, never fatal.
    ::rename(file.c_str(), beside(file, ".damaged").c_str());
    return std::vector<RemoteTemporary>{};
}

bool write_entries(const fs::path& file, const std::vector<RemoteTemporary>& entries) {
    Json list = Json::array();
    for (const auto& e : entries) {
        Json j = Json::object();
        j["server"] = e.server;
        j["path"] = e.path;
        j["size"] = e.size;
        if (!e.earlier_of.empty()) j["earlierOf"] = e.earlier_of;
        j["owner"] = e.owner;
        list.push_back(std::move(j));
    }
    Json whole = Json::object();
    whole["version"] = 1;
    whole["entries"] = std::move(list);
    std::string text = json_dump(whole);
    text.push_back('\n');

    // One fixed temporary name: only the holder of the lock writes it, and a killed writer's copy
    // is overwritten by the next.
    const fs::path temp = beside(file, ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return false;
    ::fchmod(fd.get(), 0600);
    if (!write_all(fd.get(), text) || fd.close() != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Runs change on the entries under the lock and writes them back when it says so.
template <class Change>
bool edit(const fs::path& file, Change change) {
    auto entries = read_entries(file);
    if (!entries) return false;
    if (!change(*entries)) return true;
    return write_entries(file, *entries);
}

} // namespace

TemporaryRecord::TemporaryRecord(std::function<fs::path()> file)
    : file_(std::move(file)), lock_([this] { return beside(file_(), ".lock"); }) {}

bool TemporaryRecord::note(RemoteTemporary entry) {
    if (entry.server.empty() || !is_valid_utf8(entry.server) || !is_valid_utf8(entry.path) ||
        !is_valid_utf8(entry.earlier_of))
        return false;
    entry.owner = this_process_name();
    std::lock_guard lock(lock_);
    const auto key = std::pair(entry.server, entry.path);
    const bool written = edit(file_(), [&](std::vector<RemoteTemporary>& entries) {
        std::erase_if(entries, [&](const RemoteTemporary& e) { return e.server == entry.server && e.path == entry.path; });
        entries.push_back(std::move(entry));
        if (entries.size() > kTemporaryRecordLimit) entries.erase(entries.begin(), entries.end() - kTemporaryRecordLimit);
        return true;
    });
    if (written) held_.insert(key);
    return written;
}

void TemporaryRecord::resize(const std::string& server, const std::string& path, std::uint64_t size) {
    std::lock_guard lock(lock_);
    edit(file_(), [&](std::vector<RemoteTemporary>& entries) {
        for (auto& e : entries)
            if (e.server == server && e.path == path && e.owner == this_process_name()) {
                e.size = size;
                return true;
            }
        return false;
    });
}

void TemporaryRecord::forget(const std::string& server, const std::string& path) {
    std::lock_guard lock(lock_);
    held_.erase(std::pair(server, path));
    edit(file_(), [&](std::vector<RemoteTemporary>& entries) {
        return std::erase_if(entries, [&](const RemoteTemporary& e) { return e.server == server && e.path == path; }) > 0;
    });
}

void TemporaryRecord::release(const std::string& server, const std::string& path) {
    std::lock_guard lock(lock_);
    held_.erase(std::pair(server, path));
}

std::vector<RemoteTemporary> TemporaryRecord::unheld(const std::string& server) {
    std::lock_guard lock(lock_);
    auto entries = read_entries(file_());
    if (!entries) return {};
    std::vector<RemoteTemporary> out;
    for (auto& e : *entries) {
        if (e.server != server) continue;
        const bool ours = e.owner == this_process_name();
        if (ours ? held_.contains(std::pair(e.server, e.path)) : process_is_running(e.owner)) continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<RemoteTemporary> TemporaryRecord::entries() {
    std::lock_guard lock(lock_);
    return read_entries(file_()).value_or(std::vector<RemoteTemporary>{});
}

TemporaryRecord& temporary_record() {
    static TemporaryRecord record([] { return config_dir() / kTemporaryRecordName; });
    return record;
}

namespace {

enum class Settled { Answered, StreamGone };

Settled answered(const Result<void>& r) { return !r && sftp_stream_failed(r.error()) ? Settled::StreamGone : Settled::Answered; }

// One entry. A file that is no longer of the form we left (another kind, or more bytes than we
// wrote) is someone else's by now and stays.
Task<Settled> settle_one(SftpClient& client, const RemoteTemporary& e) {
    auto looking = client.lstat(e.path);
    auto seen = co_await std::move(looking);
    if (!seen) co_return sftp_stream_failed(seen.error()) ? Settled::StreamGone : Settled::Answered;
    if (!seen->is_regular() || seen->size.value_or(0) > e.size) co_return Settled::Answered;
    if (!e.earlier_of.empty()) {
        // The earlier file of a replace that never finished: back to its place when that is
        // empty (the replace stopped between its two renames), else the replace got there.
        auto looking_target = client.lstat(e.earlier_of);
        auto target = co_await std::move(looking_target);
        if (!target && sftp_stream_failed(target.error())) co_return Settled::StreamGone;
        if (!target && target.error().kind() == ErrorKind::NoSuchFile) {
            auto putting_back = client.rename(e.path, e.earlier_of);
            co_return answered(co_await std::move(putting_back));
        }
        if (!target) co_return Settled::Answered;
    }
    auto removing = client.remove(e.path);
    co_return answered(co_await std::move(removing));
}

Task<void> settle_on_fresh_channel(std::weak_ptr<SshConnection> weak, std::string server_id) {
    auto connection = weak.lock();
    if (!connection || !connection->alive()) co_return;
    asio::steady_timer guard(co_await asio::this_coro::executor, kLeftoverRemovalLimit.get());
    // Requests of the client do not stop on cancellation; the end of the connection ends them.
    auto give_up = [weak](std::error_code ec) {
        if (ec) return;
        if (auto c = weak.lock()) c->abandon();
    };
    guard.async_wait(std::move(give_up));
    auto opening = open_sftp_channel(*connection);
    auto opened = co_await std::move(opening);
    if (opened) {
        auto settling = settle_temporaries(**opened, temporary_record(), server_id);
        co_await std::move(settling);
        (*opened)->close();
    }
    guard.cancel();
}

} // namespace

Task<void> settle_temporaries(SftpClient& client, TemporaryRecord& record, const std::string& server_id) {
    for (const RemoteTemporary& e : record.unheld(server_id)) {
        auto settling = settle_one(client, e);
        if (co_await std::move(settling) == Settled::StreamGone) co_return;
        record.forget(e.server, e.path);
    }
}

SftpClient::DraftOwner draft_owner_on(std::weak_ptr<SshConnection> connection, std::string server_id) {
    // Not a coroutine: the settling gets its own copies, so it outlives nothing it refers to.
    auto elsewhere = [connection = std::move(connection), server_id]() { return settle_on_fresh_channel(connection, server_id); };
    return SftpClient::DraftOwner{std::move(server_id), std::move(elsewhere)};
}

} // namespace ql
