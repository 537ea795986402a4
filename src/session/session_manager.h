#pragma once
// The registry of open terminal sessions, SSH and local alike: session id to the SessionHandle
// of the session's input channel, plus the ids whose end came before their registration (an
// output pump starts before its session is registered, so a session can end first).
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/runtime.h"
#include "session/output_window.h"
#include "session/session_input.h"

namespace ql {

inline constexpr std::size_t kEndedEarlyCapacity = 256;

class SessionManager {
public:
    enum class SendOutcome { Sent, NoSession, Closed };

    // Registers handle under id, unless id ended early: then the handle is dropped instead.
    // An entry of the same id is replaced (its handle dropped).
    void insert(const std::string& id, SessionHandle handle);
    // Removes id's entry, or remembers id as ended early (the newest 256 such ids).
    void remove(const std::string& id);

    // Looks id up and sends to it, under the lock (a send never waits).
    SendOutcome send(const std::string& id, SessionInput input);
    // Removes id's entry and hands back its handle, if there was one.
    std::optional<SessionHandle> take(const std::string& id);

    bool contains(const std::string& id) const;
    bool ended_early(const std::string& id) const;
    std::size_t size() const;

    // Each running session's window of output its pane has not yet acknowledged.
    OutputWindows& output_windows() { return output_windows_; }

private:
    // A std::mutex held only for the map and set operations, never across a suspension.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, SessionHandle> sessions_;
    std::unordered_set<std::string> ended_early_;
    std::deque<std::string> ended_early_order_;
    OutputWindows output_windows_;
};

} // namespace ql
