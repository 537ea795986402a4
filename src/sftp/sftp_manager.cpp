/*
 * A mutex-guarded map from id to shared session. Each operation takes the lock by itself, so
 * between one caller's find and its later remove another thread may already have changed the
 * entry.
 */
#include "sftp/sftp_manager.h"

namespace ql {

void SftpManager::insert(const std::string& id, std::shared_ptr<SftpConnection> connection) {
    // Declared before the lock and so destroyed after it is released: when this was the last
    // reference, the old session is torn down without the mutex held.
    std::shared_ptr<SftpConnection> replaced;
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[id];
    replaced = std::exchange(slot, std::move(connection));
}

void SftpManager::remove(const std::string& id) {
    std::shared_ptr<SftpConnection> dropped; // released after the lock: closing joins a loop thread
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        dropped = std::move(it->second);
        sessions_.erase(it);
    }
}

std::shared_ptr<SftpConnection> SftpManager::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::size_t SftpManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

Result<std::shared_ptr<SftpConnection>> get_sftp_session(const SftpManager& manager, const std::string& id) {
    auto found = manager.find(id);
    if (!found) return err("no such sftp session");
    return found;
}

} // namespace ql
