#pragma once
// The open SFTP sessions of the SFTP windows, by id. An entry holds the client with the
// connection that carries it; commands take their own reference with get_sftp_session and work
// without any lock, so a session that sftp_disconnect removed stays open until the last command
// still using it ends.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"
#include "ssh/connect_chain.h"

namespace ql {

// One open SFTP session: created whole by sftp_connect and never changed. Releasing the last
// reference ends the client first, then the connection and its jump hosts.
struct SftpConnection {
    ChainConnection chain; // handle and jump_handles; the fingerprint is not kept
    std::shared_ptr<SftpClient> sftp_session;

    ~SftpConnection() { sftp_session.reset(); }
};

class SftpManager {
public:
    // Registers under id; an entry already there is replaced (its reference released).
    void insert(const std::string& id, std::shared_ptr<SftpConnection> connection);
    // Removes id's entry; nothing happens for an unknown id.
    void remove(const std::string& id);
    // The entry of id (compared byte for byte), or null.
    std::shared_ptr<SftpConnection> find(const std::string& id) const;
    std::size_t size() const;

private:
    // Held for one map operation only, never across a suspension or a request.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<SftpConnection>> sessions_;
};

// The lookup every SFTP command but connect and disconnect begins with: a new strong reference,
// or "no such sftp session".
Result<std::shared_ptr<SftpConnection>> get_sftp_session(const SftpManager& manager, const std::string& id);

} // namespace ql
