#pragma once
// Jobs that take turns in arrival order, where a turn may outlast the call that started it (a
// task on the runtime, a job on the blocking pool). The dispatcher keeps one for the commands
// that read or write the configuration.
//
// A job only starts its work (a post, a spawn) and returns whether it keeps the turn; one that
// keeps it calls the Done it was given exactly once when its work has ended, from any thread,
// and never from inside the job itself. The next job starts inside that Done, or inside push()
// when the queue is idle. One mutex, held for one queue operation, never while a job runs.
#include <deque>
#include <functional>
#include <mutex>

#include "command/config_turns.h"

namespace ql {

class TurnQueue final : public ConfigTurns {
public:
    using Done = std::function<void()>;
    // on_caller: started inside push(), on the thread that queued it.
    using Job = std::move_only_function<bool(Done done, bool on_caller)>;

    void push(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (busy_) return;
            busy_ = true;
        }
        drain(true);
    }

    // A turn given back as soon as it comes: go runs once those before it have ended.
    void after_earlier(std::function<void()> go) override {
        push([go = std::move(go)](Done, bool) {
            go();
            return false;
        });
    }

private:
    void drain(bool on_caller) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) {
                    busy_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (job([this] { drain(false); }, on_caller)) return;
        }
    }

    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool busy_ = false; // a job holds the turn, or a drain is running
};

} // namespace ql
