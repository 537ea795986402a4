#pragma once
// Drives a quorlane-headless process: one JSON line per call, replies and events read back.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace ql::test {

using namespace std::chrono_literals;

struct CallOutcome {
    bool ok = false;
    Json value; // the reply when ok, else the error text
    std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

class HeadlessClient {
public:
    // env: extra variables (HOME, XDG_CONFIG_HOME, PATH…); extra_args: e.g. {"--limit", "connect=500"}.
    explicit HeadlessClient(std::map<std::string, std::string> env = {}, std::vector<std::string> extra_args = {});
    ~HeadlessClient();
    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    // Sends a call and returns its id.
    long send(const std::string& cmd, Json args = Json::object());
    // Sends a raw line (for malformed input tests).
    void send_line(const std::string& line);
    // Waits for the answer of one call.
    std::optional<CallOutcome> wait_reply(long id, std::chrono::milliseconds timeout = 20s);
    // send + wait_reply; fails the test on time-out.
    CallOutcome call(const std::string& cmd, Json args = Json::object(), std::chrono::milliseconds timeout = 20s);

    // Every event seen so far, in order ({"event":…, "payload":…} lines).
    std::vector<Json> events() const;
    // Waits for the first event (from index `from` on) that satisfies pred; returns its index.
    std::optional<std::size_t> wait_event(const std::function<bool(const Json&)>& pred,
                                          std::chrono::milliseconds timeout = 20s, std::size_t from = 0);
    // Every output line in order (replies and events), for ordering checks.
    std::vector<Json> lines() const;
    // The same lines as the driver wrote them, for checks of the text itself (number forms).
    std::vector<std::string> texts() const;

    // Closes stdin and waits for the exit status.
    int finish(std::chrono::milliseconds timeout = 20s);
    int pid() const { return pid_; }

private:
    void read_loop();

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    long next_id_ = 1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> lines_;
    std::vector<std::string> texts_;
    std::vector<Json> events_;
    std::map<long, CallOutcome> replies_;
    bool eof_ = false;
    int exit_status_ = -1;
};

} // namespace ql::test
