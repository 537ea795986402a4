// In-process: the live-connection registry used while a terminal floods, and a flood to a slow
// consumer (no loss, no reordering, bounded memory).
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>

#include "lib/app.h"
#include "session/session_manager.h"
#include "ssh/live_registry.h"
#include "ssh/ssh_session_start.h"
#include "sshsess_support.h"
#include "support/test_app.h"

namespace ql::test {
namespace {

// Feeds each session's output to a per-session callback; records the end reasons.
class StreamSink final : public EventSink {
public:
    // Set it before a session starts, because emit reads it without a lock; a callback that shares
    // data with the test thread has to do its own locking.
    std::function<void(const std::string&, std::string_view)> on_data;
    std::atomic<int> delay_us{0};

    void emit(std::string_view name, Json payload) override {
        const std::string id = payload["sessionId"].is_string() ? payload["sessionId"].get<std::string>() : "";
        if (name == "ssh-data") {
            auto bytes = base64_decode(payload["b64"].get<std::string>());
            if (bytes && on_data) on_data(id, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            // The sleep happens inside emit, so the caller is held up for as long as a slow page
            // would hold it.
            if (delay_us) std::this_thread::sleep_for(std::chrono::microseconds(delay_us.load()));
        } else if (name == "ssh-closed") {
            std::lock_guard lock(mutex_);
            closed_[id] = payload["reason"].get<std::string>();
            changed_.notify_all();
        }
    }
    // The predicate looks at the map under the lock, so an end recorded before this call is
    // returned at once. The result is nullopt when the limit passes first.
    std::optional<std::string> wait_closed(const std::string& id, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return closed_.count(id) > 0; });
        if (!closed_.count(id)) return std::nullopt;
        return closed_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> closed_;
};

// The kernel gives this figure in kB. For "VmRSS:   51200 kB", substr(6) drops the label, stoul
// skips the blanks and stops before " kB", and 51200 * 1024 gives 52428800 bytes. The result is 0
// if the line is not there.
std::size_t rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Member order matters: the environment is changed before the runtime and the app are built, and
// put back only after both are destroyed. The app holds on to the sink and the main thread, so
// those come before it too.
class LiveSessions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new SharedSshd(); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static SharedSshd* shared_;

    TempProfile profile;
    std::map<std::string, std::string> env_values = profile.env();
    struct Env {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        // A variable that was not set is saved as nullopt, so the destructor removes it again
        // instead of leaving it set to an empty value.
        explicit Env(const std::map<std::string, std::string>& v) {
            for (auto& [k, val] : v) {
                const char* old = std::getenv(k.c_str());
                saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
                ::setenv(k.c_str(), val.c_str(), 1);
            }
        }
        ~Env() {
            for (auto& [k, v] : saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
        }
    } env{env_values};
    StreamSink sink;
    InlineMainThread main_thread;
    Runtime runtime{4, 2};
    App app{runtime, sink, main_thread};

    LiveSessions() { setup_app_state(app); }
    // Runs before any member is destroyed, so the runtime shuts down while the app and the sink
    // still exist.
    ~LiveSessions() override { runtime.shutdown(); }

    ConnectParams params(std::string server_id, std::optional<std::string> startup = std::nullopt) const {
        ConnectParams p;
        p.host = "127.0.0.1";
        p.port = shared_->sshd.port();
        p.user = shared_->sshd.user();
        p.auth = "key";
        p.keyPath = shared_->key.string();
        p.passphrase = ""; // present: no credential-store lookup
        p.serverId = std::move(server_id);
        p.startup = std::move(startup);
        return p;
    }
    // Blocks the test thread until the coroutine is done. A failure is recorded and gives an empty
    // id, which callers check before going on.
    std::string start(ConnectParams p) {
        auto fut = asio::co_spawn(runtime.io(), start_ssh_session(app.context(), app.state<SessionManager>(), std::move(p)),
                                  asio::use_future);
        auto id = fut.get();
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }
    void disconnect(const std::string& id) {
        if (auto h = app.state<SessionManager>().take(id)) h->send(SessionInput{SessionInput::Close{}});
    }
};
SharedSshd* LiveSessions::shared_ = nullptr;

TEST_F(LiveSessions, AnotherChannelRunsBesideHeavyTerminalOutput) {
    std::mutex mutex;
    std::map<std::string, std::size_t> received;
    sink.on_data = [&](const std::string& id, std::string_view bytes) {
        std::lock_guard lock(mutex);
        received[id] += bytes.size();
    };
    EXPECT_FALSE(find_live_connection("srv-live"));
    const std::string first = start(params("srv-live", "yes 0123456789abcdef"));
    ASSERT_FALSE(first.empty());
    auto live = find_live_connection("srv-live");
    ASSERT_TRUE(live);
    EXPECT_FALSE(find_live_connection("SRV-LIVE")) << "ids compare exactly";

    // Wait until the terminal is busy, then use its connection for a tunnel of our own.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            // 4 MiB shows that the flood is under way. The wait lasts about 5 s at most and then
            // goes on without failing.
            if (received[first] > (4u << 20)) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EchoServer echo;
    std::string payload;
    // Each line has 8 bytes, so 512 KiB takes 65536 of them. Numbered lines make a lost or swapped
    // block show up in the comparison.
    for (int i = 0; payload.size() < (512u << 10); ++i) payload += fmt::format("{:07}\n", i);
    auto opened = asio::co_spawn(runtime.io(), live->handle->open_tunnel("127.0.0.1", echo.port(), "127.0.0.1", 0),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(opened) << opened.error();
    std::size_t during = 0;
    {
        std::lock_guard lock(mutex);
        // Taken before the round trip, so the 1 MiB of growth asked for below covers the tunnel's
        // run and the pause after it.
        during = received[first];
    }
    EXPECT_EQ(round_trip(opened->get(), payload), payload);
    opened->close();
    // The terminal kept flowing while and after the tunnel ran.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(received[first], during + (1u << 20));
    }

    // A second session of the same server: the first one's connection is still the one found.
    const std::string second = start(params("srv-live"));
    ASSERT_FALSE(second.empty());
    // Kept only to compare addresses. The second connection exists while the first is still alive,
    // so the two addresses differ, and the comparison holds even after the first is freed.
    const ChainConnection* first_connection = live.get();
    EXPECT_EQ(find_live_connection("srv-live").get(), first_connection);
    // The test's own reference would keep the first connection alive after its session has ended.
    live.reset();

    disconnect(first);
    EXPECT_EQ(sink.wait_closed(first, 20s), "disconnected");
    std::shared_ptr<ChainConnection> now;
    for (int i = 0; i < 200; ++i) {
        // Once the first session's holders are gone the second one's connection is found.
        now = find_live_connection("srv-live");
        if (now && now.get() != first_connection) break;
        // Let go before sleeping, or the polling itself would hold the first connection.
        now.reset();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(now);
    EXPECT_NE(now.get(), first_connection);
    now.reset();
    disconnect(second);
    EXPECT_EQ(sink.wait_closed(second, 20s), "disconnected");
    for (int i = 0; i < 200 && find_live_connection("srv-live"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(find_live_connection("srv-live")) << "a closed session's entry is dead";
}

TEST_F(LiveSessions, FloodToASlowConsumerLosesNothingAndStaysBounded) {
    // Checked as it streams: after the BEGIN line, the numbers 1..N one per line, then END.
    constexpr long kLines = 6000000; // about 50 MB
    // Holds the bytes not yet checked, so a line cut in two by an event boundary is completed by
    // the next event.
    std::string carry;
    bool begun = false, ended = false, broken = false;
    long next = 1;
    sink.on_data = [&](const std::string&, std::string_view bytes) {
        if (ended || broken) return;
        carry.append(bytes);
        if (!begun) {
            // An echo of the typed command has a backslash and an n after BEGIN, not a newline, so
            // only printf's output matches.
            auto at = carry.find("BEGIN\n");
            if (at == std::string::npos) {
                // Shell greetings are dropped here, but the tail stays, so a marker split over two
                // events is still found.
                if (carry.size() > 8192) carry.erase(0, carry.size() - 8192);
                return;
            }
            carry.erase(0, at + 6);
            begun = true;
        }
        std::size_t pos = 0;
        for (;;) {
            auto nl = carry.find('\n', pos);
            if (nl == std::string::npos) break;
            std::string_view line(carry.data() + pos, nl - pos);
            pos = nl + 1;
            // Once next has passed kLines all numbers have been seen, and the only line accepted
            // is END.
            if (next > kLines) {
                ended = line == "END";
                broken = !ended;
                break;
            }
            if (line != std::to_string(next)) {
                broken = true;
                break;
            }
            ++next;
        }
        // Erased once per event, after the loop, because line points into carry and erasing per
        // line would shift the rest each time.
        carry.erase(0, pos);
    };
    sink.delay_us = 1500; // a UI that takes 1.5 ms per event
    const std::size_t base = rss_bytes();
    std::atomic<std::size_t> peak{base};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            // Only this thread writes peak, so the separate load and store cannot lose an update.
            peak = std::max(peak.load(), rss_bytes());
            std::this_thread::sleep_for(5ms);
        }
    });
    // With -opost the terminal sends a bare newline instead of CR LF, so each line equals its
    // number exactly. The final exit ends the shell, which gives the reason "eof".
    const std::string id =
        start(params("srv-flood", fmt::format("stty -opost -echo; printf 'BEGIN\\n'; seq 1 {}; printf 'END\\n'; exit", kLines)));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(sink.wait_closed(id, 120s), "eof");
    sampling = false;
    sampler.join();
    EXPECT_FALSE(broken) << "output out of order or lost near line " << next;
    EXPECT_TRUE(ended) << "stopped at line " << next;
    // The numbers alone come to 46888896 bytes, almost 45 MiB, so a backlog kept whole would go
    // past this limit.
    EXPECT_LT(peak - base, std::size_t(32) << 20) << "memory grew with the backlog";
}

} // namespace
} // namespace ql::test
