/*
 * Maps session ids to their input handles and copes with a session whose remove comes before its
 * insert. Such a remove leaves the id in a bounded set, and the later insert finds it there and
 * drops the handle instead of registering it. One mutex guards the map, the set and its order
 * queue.
 */
#include "session/session_manager.h"

namespace ql {

void SessionManager::insert(const std::string& id, SessionHandle handle) {
    std::optional<SessionHandle> dropped; // released after the lock
    std::lock_guard lock(mutex_);
    if (ended_early_.erase(id) > 0) {
        // The session is already over: its input loop ends once this handle goes. The id stays
        // in the order queue and simply finds nothing there when it is pushed out.
        dropped.emplace(std::move(handle));
        return;
    }
    // try_emplace leaves handle unmoved when the id already exists, so it can still replace the
    // old one below.
    auto [it, inserted] = sessions_.try_emplace(id, std::move(handle));
    if (!inserted) {
        dropped.emplace(std::move(it->second));
        it->second = std::move(handle);
    }
}

void SessionManager::remove(const std::string& id) {
    // Outlives the lock, so the handle's release, which may wake the receiver, happens with the
    // mutex free.
    std::optional<SessionHandle> dropped;
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        dropped.emplace(std::move(it->second));
        sessions_.erase(it);
        return;
    }
    // A repeated remove of a remembered id stops here and takes no second place in the order
    // queue.
    if (!ended_early_.insert(id).second) return;
    ended_early_order_.push_back(id);
    // With 256 ids queued, one more pushes out the oldest.
    while (ended_early_order_.size() > kEndedEarlyCapacity) {
        ended_early_.erase(ended_early_order_.front());
        ended_early_order_.pop_front();
    }
}

SessionManager::SendOutcome SessionManager::send(const std::string& id, SessionInput input) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return SendOutcome::NoSession;
    return it->second.send(std::move(input)) ? SendOutcome::Sent : SendOutcome::Closed;
}

std::optional<SessionHandle> SessionManager::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    SessionHandle handle = std::move(it->second);
    sessions_.erase(it);
    return handle;
}

bool SessionManager::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return sessions_.contains(id);
}

bool SessionManager::ended_early(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ended_early_.contains(id);
}

std::size_t SessionManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

} // namespace ql
