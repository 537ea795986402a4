#pragma once
// The application the session benchmarks drive: the tests' (the real dispatcher and session
// registry), with a sink that counts output bytes and wakes waiters on every event.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <vector>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "core/base64.h"
#include "core/event_sink.h"
#include "support/test_app.h"

namespace ql::bench {

class CountingSink final : public EventSink {
public:
    void emit(std::string_view name, Json payload) override {
        std::lock_guard lock(mutex_);
        if (name == "ssh-data") {
            // The byte count follows from the base64 length and its padding.
            const auto& b64 = payload["b64"].get_ref<const std::string&>();
            std::size_t n = b64.size() / 4 * 3;
            if (!b64.empty() && b64.back() == '=') --n;
            if (b64.size() > 1 && b64[b64.size() - 2] == '=') --n;
            bytes_ += n;
        } else if (name == "ssh-closed") {
            closed_ = true;
        }
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        bytes_ = 0;
        closed_ = false;
    }
    std::uint64_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    bool wait_closed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_; });
    }
    // Waits until the output total has grown past `seen`.
    bool wait_more(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return bytes_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t bytes_ = 0;
    bool closed_ = false;
};

using SessionBenchApp = test::TestApp<CountingSink>;

// One application for the whole run, never destroyed: a session's pump still removes its entry
// after the close event a benchmark waits for.
inline SessionBenchApp& bench_app() {
    static SessionBenchApp* app = new SessionBenchApp;
    return *app;
}

// Sends one byte at a time and times each until its echo arrives; stops at the first that
// gets no echo within 5 s (the result is then shorter than count).
inline std::vector<double> keystroke_round_trips(SessionBenchApp& b, const std::string& session, int count) {
    const std::string key = base64_encode(std::string_view("x"));
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto seen = b.sink.bytes();
        const auto start = std::chrono::steady_clock::now();
        if (!b.call("ssh_send", {{"sessionId", session}, {"b64", key}})) break;
        if (!b.sink.wait_more(seen, std::chrono::seconds(5))) break;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return micros;
}

} // namespace ql::bench
