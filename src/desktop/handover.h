#pragma once
// The hand-over between a later launch and the running instance: a lock file held by the running
// instance and a Unix socket it listens on, in the user's runtime folder. A later launch sends its
// working folder and arguments as length-prefixed frames; only peers of the same user are heard.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace ql {

struct HandOver {
    std::string cwd;
    std::vector<std::string> args;
};

// Frames: a 4-byte big-endian count, then per text a 4-byte big-endian length and its bytes.
inline constexpr std::size_t kHandOverMaxBytes = 1 << 20;
std::string encode_handover(const HandOver& message);
Result<HandOver> decode_handover(std::string_view bytes);

// The folder that holds the lock and the socket: $XDG_RUNTIME_DIR, else the private folder
// "quorlane-{uid}" under tmp_base (created 0700). Either is refused when it is not this user's
// own: someone else owns it, others may write to it, or (the folder under tmp_base) it is a link
// or open to the group. Errors name the folder.
Result<std::filesystem::path> single_instance_dir(const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"),
                                                  const std::filesystem::path& tmp_base = "/tmp");

class SingleInstance {
public:
    enum class Role {
        Primary,    // this process runs the instance and listens
        HandedOver, // another instance took our arguments: exit 0
        Further,    // an instance holds the lock but could not be reached: start without listening
    };

    using Callback = std::function<void(HandOver)>;

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock or hands `self` over. on_second runs on the listener thread. A lock that is
    // not this user's own file (a link, a folder, someone else's file) is an error.
    Result<Role> start(const std::filesystem::path& dir, std::string_view identifier, const HandOver& self,
                       Callback on_second);

    // What a launch does: single_instance_dir and start, and when either fails (the folder or the
    // lock is not safe, another user planted something there) a further instance that neither
    // listens nor hands over, with one line on `warnings` saying so. Never fails.
    Role start_or_go_alone(std::string_view identifier, const HandOver& self, Callback on_second, std::FILE* warnings,
                           const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"),
                           const std::filesystem::path& tmp_base = "/tmp");

    // Stops listening and releases the lock.
    void stop();

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    void listen_loop();
    void serve(int fd);

    Fd lock_fd_;
    Fd listen_fd_;
    Fd wake_read_, wake_write_;
    std::filesystem::path socket_path_;
    Callback on_second_;
    std::thread listener_;
};

} // namespace ql
