#pragma once
// Temporaries of remote drafts (remote_draft.h) that a broken SFTP stream kept on the server. A
// draft that cannot remove its temporary because its client's stream is gone hands the path to
// the client's leftover remover; for a session of sftp_connect that removes it over a fresh SFTP
// channel of the same SSH connection while the connection is up, else at the next sftp_connect
// to the same saved server. Only paths that drafts hand over are ever removed: names draft_path
// made for this process's drafts, never a file of anyone else.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/limits.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"
#include "ssh/ssh_connection.h"

namespace ql {

// The whole removal over a fresh channel: open, remove, close.
inline const TimeLimit kLeftoverRemovalLimit{"sftp_leftover", std::chrono::seconds(5)};
inline constexpr std::size_t kLeftoversPerServer = 32;

// The temporaries waiting for their server's next session, by saved server id: in memory only,
// at most kLeftoversPerServer per server (a new one pushes out the oldest). Any thread; the
// mutex is held for one operation.
class DraftLeftovers {
public:
    void remember(const std::string& server_id, std::string path);
    // The server's paths, oldest first; none are kept.
    std::vector<std::string> take(const std::string& server_id);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<std::string>> paths_;
};

// The remover for the client of a session on connection to server_id: a fresh SFTP channel on
// that connection, opened for the one removal and closed after, all within
// kLeftoverRemovalLimit. Past the limit the connection is given up (abandoned): its session's
// stream is gone already, and nothing else runs on it. When the connection is down, or the
// fresh channel gets no answer from the server, the path is remembered in leftovers.
SftpClient::LeftoverRemover leftover_remover(std::weak_ptr<SshConnection> connection, std::string server_id,
                                             std::shared_ptr<DraftLeftovers> leftovers);

// On a fresh session to server_id: removes what earlier sessions left there, one path after
// another. A path the server answered for is done with (removed, or gone already); when the
// stream breaks, that path and the rest are remembered again.
Task<void> remove_leftovers(SftpClient& client, DraftLeftovers& leftovers, const std::string& server_id);

} // namespace ql
