// A local session's parts in process: the output pump's batching, floods through a real pty,
// the end after a failed read, a long startup text, and the pieces of the shell choice.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/base64.h"
#include "local/local_output_pump.h"
#include "local/local_session.h"
#include "local/local_shell.h"
#include "records/local_params.h"
#include "session/session_manager.h"
#include "support/temp_profile.h"
#include "support/test_app.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string decoded(const Json& payload) {
    auto bytes = base64_decode(payload["b64"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

// --- The output pump, fed directly -----------------------------------------------------------

struct PumpRun {
    std::vector<std::string> batches;
    std::string reason;
};

// The pump's pty, as the test plays it: each block pushed is one read (a datagram), and closing
// the sending end is the end of the output.
struct BlockFeed {
    int fd = -1;
    void push(const Block& block) { EXPECT_EQ(::send(fd, block.data(), block.size(), MSG_NOSIGNAL), ssize_t(block.size())); }
};

// Runs the pump over blocks that `feed` pushes, then reports what it emitted.
PumpRun run_pump(const std::function<void(BlockFeed&)>& feed, bool close_requested = false, bool read_failed = false,
                 bool feed_first = false) {
    TestApp t;
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int room = 4 << 20; // every block a test queues before the pump looks
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    BlockFeed q{pair[0]};
    LocalSessionFlags flags;
    auto [handle, rx] = make_session_channel();
    t.app.state<SessionManager>().insert("p", handle);
    if (feed_first) feed(q);
    auto output = std::make_shared<PtyOutput>(PtyReader(Fd(pair[1])), flags);
    auto pump = asio::co_spawn(asio::make_strand(t.runtime.io()),
                               local_output_pump(output, t.app.events(), t.app.state<SessionManager>(), "p"), asio::use_future);
    if (!feed_first) feed(q);
    flags.close_requested = close_requested;
    flags.read_failed = read_failed;
    ::close(pair[0]);
    pump.get();
    EXPECT_FALSE(t.app.state<SessionManager>().contains("p")); // removed as the pump's last step
    PumpRun run;
    for (const auto& e : t.sink.events()) {
        EXPECT_EQ(e.payload["sessionId"], "p");
        if (e.name == "ssh-data") run.batches.push_back(decoded(e.payload));
        else run.reason = e.payload["reason"];
    }
    EXPECT_EQ(t.sink.events().back().name, "ssh-closed");
    return run;
}

Block block_of(std::size_t n, char c) { return Block(n, static_cast<std::uint8_t>(c)); }

std::vector<std::size_t> sizes(const PumpRun& r) {
    std::vector<std::size_t> out;
    for (const auto& b : r.batches) out.push_back(b.size());
    return out;
}

TEST(LocalOutputPump, CutsABatchOnceItHolds64KiB) {
    // Queued before the pump looks: the first batch takes whole blocks until 65,536 is reached.
    auto run = run_pump([](BlockFeed& q) {
        for (char c : {'a', 'b', 'c'}) q.push(block_of(40000, c));
    }, false, false, true);
    EXPECT_EQ(sizes(run), (std::vector<std::size_t>{80000, 40000}));
    EXPECT_EQ(run.batches[0], std::string(40000, 'a') + std::string(40000, 'b'));

    // A full block leaves alone, at once; what follows starts a batch of its own.
    run = run_pump([](BlockFeed& q) {
        q.push(block_of(65536, 'x'));
        q.push(block_of(10, 'y'));
    }, false, false, true);
    EXPECT_EQ(sizes(run), (std::vector<std::size_t>{65536, 10}));
}

TEST(LocalOutputPump, GathersWithinTheWindowOnly) {
    auto run = run_pump([](BlockFeed& q) {
        q.push(block_of(10, 'a'));
        q.push(block_of(20, 'b'));
    }, false, false, true);
    EXPECT_EQ(run.batches, (std::vector<std::string>{std::string(10, 'a') + std::string(20, 'b')}));
    run = run_pump([](BlockFeed& q) {
        q.push(block_of(10, 'a'));
        std::this_thread::sleep_for(100ms); // the window has closed long before
        q.push(block_of(5, 'c'));
        std::this_thread::sleep_for(50ms);
    });
    EXPECT_EQ(run.batches, (std::vector<std::string>{std::string(10, 'a'), std::string(5, 'c')}));
    EXPECT_EQ(run.reason, "eof");

    // A steady trickle is batched, never split or reordered.
    std::string sent;
    run = run_pump([&](BlockFeed& q) {
        for (int i = 0; i < 60; ++i) {
            std::string text = fmt::format("{:099}\n", i);
            sent += text;
            q.push(Block(text.begin(), text.end()));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::string received;
    for (const auto& b : run.batches) {
        EXPECT_EQ(b.size() % 100, 0u);
        received += b;
    }
    EXPECT_EQ(received, sent);
    EXPECT_LT(run.batches.size(), 60u);
}

TEST(LocalOutputPump, ReasonFollowsTheFlags) {
    struct Case {
        bool close_requested, read_failed;
        std::string reason;
    };
    for (const auto& c : {Case{false, false, "eof"}, Case{false, true, "closed"}, Case{true, true, "disconnected"},
                          Case{true, false, "disconnected"}}) {
        auto run = run_pump([](BlockFeed& q) { q.push(block_of(3, 'z')); }, c.close_requested, c.read_failed);
        EXPECT_EQ(run.reason, c.reason);
        EXPECT_EQ(sizes(run), std::vector<std::size_t>{3}); // pending output goes out first
    }
    EXPECT_TRUE(run_pump([](BlockFeed&) {}).batches.empty()); // no empty batch, ever
}

// --- Real shells in process ------------------------------------------------------------------

// Checks a stream against an expected pattern as it arrives, without keeping it.
class StreamSink final : public EventSink {
public:
    std::function<void(std::string_view)> on_data;

    void emit(std::string_view name, Json payload) override {
        if (name == "ssh-data") {
            std::string bytes = decoded(payload);
            events_.fetch_add(1);
            if (on_data) on_data(bytes);
        } else if (name == "ssh-closed") {
            std::lock_guard lock(mutex_);
            reason_ = payload["reason"];
            closed_.notify_all();
        }
    }

    std::optional<std::string> wait_closed(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!closed_.wait_for(lock, timeout, [&] { return !reason_.empty(); })) return std::nullopt;
        return reason_;
    }
    long events() const { return events_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable closed_;
    std::string reason_;
    std::atomic<long> events_{0};
};

// After its marker, the stream must be exactly `count` repetitions of `unit`, then the end marker.
struct RepeatChecker {
    std::string unit;
    std::uint64_t count;
    std::string head, tail; // before the body starts, after it ends
    std::uint64_t matched = 0;
    bool in_body = false, done = false;
    const std::string begin_mark = "BEGIN\r\n";

    void feed(std::string_view bytes) {
        if (!in_body && !done) {
            head.append(bytes);
            auto at = head.find(begin_mark);
            if (at == std::string::npos) return;
            std::string rest = head.substr(at + begin_mark.size());
            in_body = true;
            feed_body(rest);
            return;
        }
        if (done) {
            tail.append(bytes);
            return;
        }
        feed_body(bytes);
    }

    void feed_body(std::string_view bytes) {
        std::size_t i = 0;
        const std::uint64_t total = count * unit.size();
        while (i < bytes.size() && matched < total) {
            if (bytes[i] != unit[matched % unit.size()]) break;
            ++matched;
            ++i;
        }
        if (matched == total || i < bytes.size()) {
            in_body = false;
            done = true;
            tail.append(bytes.substr(i));
        }
    }
};

// Checks the lines "1", "2", … after a BEGIN line as they arrive, without keeping them.
struct NumberedLines {
    int count;
    std::string pending;
    int next = 1;
    bool in_order = true, started = false;

    void feed(std::string_view bytes) {
        pending.append(bytes);
        if (!started) {
            auto at = pending.find("BEGIN\r\n");
            if (at == std::string::npos) return;
            pending.erase(0, at + 7);
            started = true;
        }
        std::size_t pos = 0, nl;
        while ((nl = pending.find("\r\n", pos)) != std::string::npos) {
            std::string_view line(pending.data() + pos, nl - pos);
            if (next <= count && line != std::to_string(next)) in_order = false;
            ++next;
            pos = nl + 2;
        }
        pending.erase(0, pos);
    }
};

// Starts /bin/sh running `startup` as a registered session; its id, or empty.
template <class Sink>
std::string start_sh(TestApp<Sink>& t, std::string startup) {
    LocalParams p;
    p.shell = "/bin/sh";
    p.startup = std::move(startup);
    auto shell = spawn_local_shell(t.app.context(), t.app.template state<SessionManager>(), p);
    EXPECT_TRUE(shell) << shell.error();
    if (!shell) return {};
    t.app.template state<SessionManager>().insert(shell->session_id, std::move(shell->handle));
    return shell->session_id;
}

// Ends a test's session before anything it uses goes, also when the test gave up waiting: a
// pump still running would write into a sink and an application already destroyed.
template <class Sink>
struct SessionEnds {
    TestApp<Sink>& t;
    std::string id;
    ~SessionEnds() {
        (void)t.app.template state<SessionManager>().take(id);
        EXPECT_TRUE(wait_local_sessions_ended(30s));
    }
};

// Each test waits for its sessions' threads and loops to end before its application goes.
class LocalSessions : public ::testing::Test {};

TEST_F(LocalSessions, AFloodArrivesWholeAndInOrder) {
    constexpr std::uint64_t kBytes = 200ull * 1024 * 1024;
    TestApp<StreamSink> t;
    RepeatChecker check{"y\r\n", kBytes / 2, {}, {}};
    t.sink.on_data = [&](std::string_view b) { check.feed(b); };
    const std::string id = start_sh(t, fmt::format("printf 'BEGIN\\n'; yes | head -c {}; printf 'END\\n'; exit", kBytes));
    ASSERT_FALSE(id.empty());
    SessionEnds ends{t, id};
    EXPECT_EQ(t.sink.wait_closed(120s), "eof");
    EXPECT_TRUE(check.done);
    EXPECT_EQ(check.matched, kBytes / 2 * 3) << "tail: " << check.tail.substr(0, 80);
    EXPECT_TRUE(check.tail.starts_with("END\r\n")) << check.tail.substr(0, 80);
    // Batched: far fewer events than the pty's reads of at most a few KiB.
    EXPECT_LT(t.sink.events(), static_cast<long>(kBytes * 3 / 2 / 4096 / 4));
    EXPECT_TRUE(wait_local_sessions_ended(20s));
}

TEST_F(LocalSessions, NumberedLinesKeepTheirOrder) {
    constexpr int kLines = 1'000'000;
    TestApp<StreamSink> t;
    NumberedLines lines{kLines};
    t.sink.on_data = [&](std::string_view b) { lines.feed(b); };
    const std::string id = start_sh(t, fmt::format("printf 'BEGIN\\n'; seq 1 {}; exit", kLines));
    ASSERT_FALSE(id.empty());
    SessionEnds ends{t, id};
    EXPECT_EQ(t.sink.wait_closed(60s), "eof");
    EXPECT_TRUE(lines.in_order);
    EXPECT_GE(lines.next, kLines + 1);
    EXPECT_TRUE(wait_local_sessions_ended(20s));
}

// The pane's side of flow control: what it has parsed, acknowledged a moment after each event
// by a slower reader, as an emulator behind the flood would.
class AckingSink final : public EventSink {
public:
    SessionManager* sessions = nullptr;
    StreamSink lines;

    AckingSink() {
        acker_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            for (;;) {
                queue_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                auto [id, n] = queue_.front();
                queue_.pop_front();
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(n / 8)); // about 8 MB/s
                sessions->output_windows().ack(id, n);
                lock.lock();
                acked_ += n;
            }
        });
    }
    ~AckingSink() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        queue_cv_.notify_all();
        acker_.join();
    }

    void emit(std::string_view name, Json payload) override {
        if (name == "ssh-data") {
            const auto n = decoded(payload).size();
            std::lock_guard lock(mutex_);
            emitted_ += n;
            most_outstanding_ = std::max(most_outstanding_, emitted_ - acked_);
            queue_.emplace_back(payload["sessionId"].get<std::string>(), n);
            queue_cv_.notify_all();
        }
        lines.emit(name, std::move(payload));
    }
    std::size_t most_outstanding() {
        std::lock_guard lock(mutex_);
        return most_outstanding_;
    }

private:
    std::mutex mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::pair<std::string, std::size_t>> queue_;
    std::size_t emitted_ = 0, acked_ = 0, most_outstanding_ = 0;
    bool stop_ = false;
    std::thread acker_;
};

TEST_F(LocalSessions, UnderFlowControlAFloodKeepsWithinTheWindowAndLosesNothing) {
    constexpr int kLines = 400'000; // about 2.7 MB: many windows' worth
    TestApp<AckingSink> t;
    t.sink.sessions = &t.app.state<SessionManager>();
    NumberedLines lines{kLines};
    t.sink.lines.on_data = [&](std::string_view b) { lines.feed(b); };
    const std::string id = start_sh(t, fmt::format("printf 'BEGIN\\n'; seq 1 {}; exit", kLines));
    ASSERT_FALSE(id.empty());
    SessionEnds ends{t, id};
    EXPECT_EQ(t.sink.lines.wait_closed(60s), "eof");
    EXPECT_TRUE(lines.in_order);
    EXPECT_GE(lines.next, kLines + 1);
    // Emitted but not yet acknowledged: never more than the window and one grown batch. (The
    // first batches go before the first acknowledgement starts the pacing.)
    EXPECT_LE(t.sink.most_outstanding(), kOutputHighWater + 2 * kBehindBatchBytes);
    EXPECT_EQ(t.app.state<SessionManager>().output_windows().find(id), nullptr);
    EXPECT_TRUE(wait_local_sessions_ended(20s));
}

TEST_F(LocalSessions, AFailedReadEndsTheShellAndReleasesEverything) {
    TestApp<> t;
    auto pty = Pty::open(PtySize{24, 80});
    ASSERT_TRUE(pty);
    SpawnCommand cmd;
    cmd.program = "/bin/sh";
    cmd.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    auto child = (*pty)->spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    auto writer = (*pty)->take_writer();
    ASSERT_TRUE(writer);
    // A reader whose every read fails (reading a folder): the shell itself is healthy and waits.
    PtyReader failing(Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    SessionHandle handle = start_local_session(t.app.context(), t.app.state<SessionManager>(), "rf", std::move(*pty), std::move(*child), std::move(failing),
                                               std::move(*writer), std::nullopt);
    t.app.state<SessionManager>().insert("rf", std::move(handle));

    auto closed = t.sink.wait_for([](const RecordedEvent& e) { return e.name == "ssh-closed"; }, 10s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload["reason"], "closed");
    // The entry goes right after "ssh-closed", the pump's last step; then a send is refused.
    Result<Json> later;
    for (int i = 0; i < 200 && (later = t.call("ssh_send", {{"sessionId", "rf"}, {"b64", "YQ=="}})); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(later.error(), "no such session");
    EXPECT_TRUE(wait_local_sessions_ended(10s));
    // Ended and reaped, not left waiting forever.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(LocalSessions, ALongStartupTextCannotStallTheStart) {
    // Far more than the pty's buffers hold, echoed back as it is typed.
    std::string startup;
    for (int i = 0; i < 4000; ++i) startup += fmt::format("true {:050}\n", i);
    startup += "echo END-$((40+2)); exit";
    TestApp<> t;
    auto id = t.call("local_connect", {{"params", {{"shell", "/bin/sh"}, {"startup", startup}}}}, 20s);
    ASSERT_TRUE(id) << id.error();
    auto closed = t.sink.wait_for([](const RecordedEvent& e) { return e.name == "ssh-closed"; }, 60s);
    ASSERT_TRUE(closed);
    std::string out;
    for (const auto& e : t.sink.events())
        if (e.name == "ssh-data") out += decoded(e.payload);
    EXPECT_NE(out.find("END-42\r\n"), std::string::npos);
    EXPECT_TRUE(wait_local_sessions_ended(20s));
}

// --- The shell choice and the argument record ------------------------------------------------

TEST(LocalShellChoice, StemsAndHookArguments) {
    struct Case {
        std::string program, stem;
        std::size_t args;
    };
    for (const auto& c : std::vector<Case>{{"/opt/ps/PWSH.EXE", "pwsh", 3},
                                          {"powershell.exe", "powershell", 3},
                                          {"powershell_ise.exe", "powershell_ise", 0},
                                          {"/bin/bash", "bash", 3},
                                          {"/bin/sh", "sh", 0},
                                          {".pwsh", ".pwsh", 0},
                                          {"a.b.c", "a.b", 0},
                                          {"", "", 0}}) {
        EXPECT_EQ(program_stem(c.program), c.stem) << c.program;
        EXPECT_EQ(program_args(c.program).size(), c.args) << c.program;
    }
    const auto pwsh = program_args("pwsh");
    EXPECT_EQ(pwsh[0], "-NoExit");
    EXPECT_EQ(pwsh[1], "-EncodedCommand");
}

TEST(LocalShellChoice, GivenShellThenPwshOnThePathThenTheLoginShell) {
    TempProfile profile;
    const fs::path with = profile.root() / "with";
    write_file(with / "pwsh", "");
    const std::string w = with.string();

    LocalParams given;
    given.shell = "";
    EXPECT_EQ(choose_program(given, w.c_str(), "/bin/login"), ""); // exactly as given, even empty
    LocalParams none;
    EXPECT_EQ(choose_program(none, ("/nowhere:" + w).c_str(), "/bin/login"), "pwsh");
    EXPECT_EQ(choose_program(none, "/nowhere:/also/not", "/bin/login"), "/bin/login");
    EXPECT_EQ(choose_program(none, nullptr, "/bin/login"), "/bin/login");
    EXPECT_EQ(choose_program(none, ("\"" + w + "\"").c_str(), "/bin/login"), "/bin/login"); // quotes are kept
    EXPECT_EQ(choose_program(none, "/nowhere:\xff", "/bin/login"), "/bin/login");          // not UTF-8

    // An empty PATH entry is the current folder.
    const auto here = fs::current_path();
    fs::current_path(with);
    EXPECT_EQ(choose_program(none, "/nowhere::/also/not", "/bin/login"), "pwsh");
    fs::current_path(here);
}

TEST(LocalShellChoice, ShellListIsTheRunnableLoginShellsOnceEachLoginShellFirst) {
    TempProfile profile;
    const fs::path usr = profile.root() / "usr" / "bin";
    for (const char* name : {"sh", "bash", "rbash", "zsh", "plain"}) write_file(usr / name, "");
    for (const char* name : {"sh", "bash", "rbash", "zsh"}) fs::permissions(usr / name, fs::perms::owner_all);
    fs::create_directory_symlink(usr, profile.root() / "bin"); // as /bin links to /usr/bin
    const std::string root = profile.root().string();
    const std::string shells = fmt::format(
        "# /etc/shells: valid login shells\n{0}/bin/sh\n{0}/usr/bin/sh\n  {0}/bin/bash  \r\n{0}/usr/bin/bash\n"
        "{0}/bin/rbash # restricted\n\n{0}/usr/bin/plain\n{0}/usr/bin/gone\nrelative/sh\n{0}/usr/bin/zsh",
        root);
    const auto runnable = +[](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };

    EXPECT_EQ(list_shells(shells, root + "/usr/bin/zsh", runnable),
              (std::vector<std::string>{root + "/usr/bin/zsh", root + "/bin/sh", root + "/bin/bash", root + "/bin/rbash"}));
    // A login shell that is gone, or listed through the other folder, takes no place of its own.
    EXPECT_EQ(list_shells(shells, root + "/usr/bin/gone", runnable),
              (std::vector<std::string>{root + "/bin/sh", root + "/bin/bash", root + "/bin/rbash", root + "/usr/bin/zsh"}));
    EXPECT_EQ(list_shells(shells, root + "/usr/bin/bash", runnable).front(), root + "/usr/bin/bash");
    EXPECT_EQ(list_shells(shells, root + "/usr/bin/bash", runnable).size(), 4u);
    EXPECT_EQ(list_shells("", "/nowhere/sh", runnable), std::vector<std::string>{});
}

TEST(LocalParamsReader, ObjectAndArrayForms) {
    auto p = local_params_from_value(Json::object());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cols, 80u);
    EXPECT_EQ(p->rows, 24u);
    EXPECT_FALSE(p->shell || p->cwd || p->startup);

    p = local_params_from_value({{"shell", nullptr}, {"cwd", "/x"}, {"cols", 4294967295u}, {"rows", 0}, {"startup", ""}, {"other", {1, 2}}});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->shell);
    EXPECT_EQ(p->cwd, "/x");
    EXPECT_EQ(p->cols, 4294967295u);
    EXPECT_EQ(p->rows, 0u);
    EXPECT_EQ(p->startup, "");

    p = local_params_from_value(Json::array({"/bin/sh", nullptr, 100}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shell, "/bin/sh");
    EXPECT_EQ(p->cols, 100u);
    EXPECT_EQ(p->rows, 24u);
    EXPECT_TRUE(local_params_from_value(Json::array()));

    struct Bad {
        Json value;
        std::string error;
    };
    for (const auto& b : std::vector<Bad>{
             {{{"rows", "24"}, {"cols", -5}}, "invalid value: integer `-5`, expected u32"}, // keys in sorted order
             {{{"cols", 4294967296ull}}, "invalid value: integer `4294967296`, expected u32"},
             {{{"startup", false}}, "invalid type: boolean `false`, expected a string"},
             {Json::array({nullptr, nullptr, 80, 24, "s", "extra"}), "invalid length 6, expected fewer elements in array"},
             {Json::array({1}), "invalid type: integer `1`, expected a string"},
             {nullptr, "invalid type: null, expected struct LocalParams"},
             {7, "invalid type: integer `7`, expected struct LocalParams"}}) {
        auto r = local_params_from_value(b.value);
        ASSERT_FALSE(r) << b.value;
        EXPECT_EQ(r.error(), b.error) << b.value;
    }
}

} // namespace
} // namespace ql::test
