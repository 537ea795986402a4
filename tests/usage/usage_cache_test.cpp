// The local scan on a temporary profile: what is read, what the cache keeps between scans, and
// which files it never opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/app.h"
#include "log_lines.h"
#include "support/headless_client.h"
#include "support/sshd_fixture.h"
#include "support/temp_profile.h"
#include "support/test_app.h"
#include "usage/usage_cache.h"
#include "usage/usage_commands.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::log_line;

// Counts the opens of the files it watches.
class OpenWatch {
public:
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(fd_); }
    void watch(const fs::path& p) { ASSERT_GE(inotify_add_watch(fd_, p.c_str(), IN_OPEN), 0); }
    int opens() {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++n;
        return n;
    }

private:
    int fd_;
};

struct Logs : ::testing::Test {
    fs::path home = test::make_temp_dir("usage");
    fs::path projects = home / ".claude" / "projects";
    UtcInstant now{1'750'000'000, 250'000'000};
    UsageCache cache{[this] { return now; }};

    ~Logs() override { fs::remove_all(home); }

    UtcInstant ago(std::int64_t seconds) const { return now.minus_seconds(seconds); }

    void touch(const fs::path& p, UtcInstant t) {
        timespec times[2] = {{static_cast<time_t>(t.seconds), static_cast<long>(t.nanos)},
                             {static_cast<time_t>(t.seconds), static_cast<long>(t.nanos)}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    fs::path write(const std::string& rel, const std::string& text, std::optional<UtcInstant> mtime = std::nullopt) {
        const fs::path p = projects / rel;
        test::write_file(p, text);
        touch(p, mtime.value_or(ago(60)));
        return p;
    }
    void append(const std::string& rel, const std::string& text) {
        const fs::path p = projects / rel;
        std::ofstream(p, std::ios::binary | std::ios::app) << text;
        touch(p, ago(30));
    }
    UsageTotals scan() {
        auto r = usage_today_scan(cache, home);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(UsageTotals{});
    }
};

TEST_F(Logs, FolderPresenceAndProfile) {
    const auto no_home = usage_today_scan(cache, std::nullopt);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "no home dir");
    EXPECT_EQ(scan(), UsageTotals{});
    fs::create_directories(home / ".claude");
    EXPECT_EQ(scan(), UsageTotals{});
    fs::create_directories(projects);
    EXPECT_EQ(scan(), UsageTotals{.found = true});
}

TEST_F(Logs, WhichFilesAreRead) {
    const std::string one = log_line(ago(10), 1);
    for (const char* name : {"p/notes.JSONL", "p/x.json", "p/.jsonl", "p/jsonl"}) write(name, one);
    for (const char* name : {"top.jsonl", "p/a.jsonl", "p/q/r/a.b.jsonl", "p/..jsonl"}) write(name, one);
    EXPECT_EQ(scan().messages, 4u);
}

TEST_F(Logs, PartialLastLineWaitsForItsLineFeed) {
    const std::string done = log_line(ago(100), 10);
    std::string partial = log_line(ago(50), 20);
    partial.pop_back();
    const fs::path p = write("p/s.jsonl", done + partial);
    EXPECT_EQ(scan().output, 10u);
    append("p/s.jsonl", "\n");
    EXPECT_EQ(scan().output, 30u);

    // Nothing appended: the same totals, and the file is not opened again.
    OpenWatch watch;
    watch.watch(p);
    EXPECT_EQ(scan().output, 30u);
    EXPECT_EQ(scan().messages, 2u);
    EXPECT_EQ(watch.opens(), 0);
}

TEST_F(Logs, FileOlderThanTheWindowIsNeverOpened) {
    const fs::path p = write("p/old.jsonl", log_line(ago(10), 5), ago(25 * 3600));
    OpenWatch watch;
    watch.watch(p);
    EXPECT_EQ(scan(), UsageTotals{.found = true});
    EXPECT_EQ(watch.opens(), 0);

    // Once written within the window it counts; when its time falls out again its entry goes.
    touch(p, ago(10));
    EXPECT_EQ(scan().output, 5u);
    touch(p, ago(kUsageWindowSeconds + 1));
    EXPECT_EQ(scan().output, 0u);
}

TEST_F(Logs, RecordsLeaveTheWindow) {
    write("p/w.jsonl", log_line(ago(kUsageWindowSeconds + 1), 1) + log_line(ago(kUsageWindowSeconds), 2) + log_line(ago(3600), 4));
    EXPECT_EQ(scan().output, 6u); // the line on the cutoff counts, the one before it never does
    now = now.minus_seconds(-1);  // one second later
    touch(projects / "p/w.jsonl", ago(5));
    EXPECT_EQ(scan().output, 4u);
    now = now.minus_seconds(-kUsageWindowSeconds);
    touch(projects / "p/w.jsonl", ago(5));
    EXPECT_EQ(scan(), UsageTotals{.found = true});
}

TEST_F(Logs, ShrunkFileIsReadAgainFromItsStart) {
    write("p/s.jsonl", log_line(ago(10), 1) + log_line(ago(10), 2) + log_line(ago(10), 4));
    EXPECT_EQ(scan().output, 7u);
    write("p/s.jsonl", log_line(ago(10), 8));
    EXPECT_EQ(scan().output, 8u);

    // A rewrite at least as long as what was read is taken up from the stored offset.
    const std::string a = log_line(ago(10), 16);
    const std::string same_length = log_line(ago(10), 9);
    ASSERT_EQ(same_length.size(), log_line(ago(10), 8).size());
    write("p/s.jsonl", same_length + a);
    EXPECT_EQ(scan().output, 8u + 16u);
}

TEST_F(Logs, CharacterCutAtTheEndFailsTheReadUntilComplete) {
    write("p/u.jsonl", log_line(ago(10), 3));
    EXPECT_EQ(scan().output, 3u);
    std::string cut = log_line(ago(5), 5);
    const auto brace = cut.rfind('}', cut.size() - 3);
    cut.insert(brace, ",\"note\":\"caf\xc3\xa9\"");
    const std::string head = cut.substr(0, cut.find("\xa9"));
    append("p/u.jsonl", head); // ends after the first byte of "é"
    EXPECT_EQ(scan().output, 0u);
    append("p/u.jsonl", cut.substr(head.size()));
    EXPECT_EQ(scan().output, 8u);
    EXPECT_EQ(scan().messages, 2u);
}

TEST_F(Logs, InvalidUtf8CountsNothing) {
    write("p/bad.jsonl", log_line(ago(10), 3) + "\xff\n" + log_line(ago(10), 4));
    write("p/good.jsonl", log_line(ago(10), 100));
    EXPECT_EQ(scan().output, 100u);
}

TEST_F(Logs, FilesGoneAreEvicted) {
    write("p/a.jsonl", log_line(ago(10), 1));
    write("q/b.jsonl", log_line(ago(10), 2));
    EXPECT_EQ(scan().output, 3u);
    fs::remove(projects / "p/a.jsonl");
    EXPECT_EQ(scan().output, 2u);
    fs::remove_all(projects / "q");
    EXPECT_EQ(scan(), UsageTotals{.found = true});
}

TEST_F(Logs, KeysCountOnceByTheirLargestCopy) {
    write("p/a.jsonl", log_line(ago(30), 10, "m1", "r1") + log_line(ago(30), 0, "m2", "r2") + log_line(ago(30), 1) + log_line(ago(30), 1));
    write("q/b.jsonl", log_line(ago(20), 40, "m1", "r1"));
    EXPECT_EQ(scan().output, 40u + 2u);
    EXPECT_EQ(scan().messages, 4u);
    // A larger copy appended later replaces the one counted; a smaller one changes nothing.
    append("p/a.jsonl", log_line(ago(5), 90, "m1", "r1") + log_line(ago(5), 7, "m2", "r2") + log_line(ago(5), 3, "m1", "r1"));
    const UsageTotals t = scan();
    EXPECT_EQ(t.output, 90u + 7u + 2u);
    EXPECT_EQ(t.messages, 4u);
    EXPECT_DOUBLE_EQ(t.costUsd, usage_cost({1, 90, 0, 0}, model_prices("sonnet")) +
                                    usage_cost({1, 7, 0, 0}, model_prices("sonnet")) +
                                    2 * usage_cost({1, 1, 0, 0}, model_prices("sonnet")));
}

TEST_F(Logs, LinkCyclesEndTheWalk) {
    write("p/a.jsonl", log_line(ago(10), 1));
    fs::create_directory_symlink("..", projects / "p" / "up");
    fs::create_directory_symlink(".", projects / "p" / "self");
    fs::create_directory_symlink(projects / "p", projects / "again");
    fs::create_symlink("missing", projects / "p" / "dangling.jsonl");
    const std::vector<std::string> files = collect_jsonl_files(projects);
    EXPECT_EQ(files.size(), 2u); // a.jsonl once, and the dangling link by its name
    EXPECT_EQ(scan().output, 1u);
}

// A link to a folder that holds the logs folder would take the walk over the whole profile or
// disk and count the logs of other folders; a link elsewhere (logs moved to another disk) counts.
TEST_F(Logs, LinksAboveTheLogsFolderAreNotFollowed) {
    write("p/a.jsonl", log_line(ago(10), 1));
    test::write_file(home / "moved" / "b.jsonl", log_line(ago(10), 2));
    test::write_file(home / "other" / "c.jsonl", log_line(ago(10), 4));
    touch(home / "moved" / "b.jsonl", ago(10));
    touch(home / "other" / "c.jsonl", ago(10));
    fs::create_directory_symlink(home / "moved", projects / "moved");
    fs::create_directory_symlink("/", projects / "root");
    fs::create_directory_symlink(home, projects / "profile");
    fs::create_directory_symlink("../..", projects / "p" / "claude");
    EXPECT_EQ(collect_jsonl_files(projects).size(), 2u);
    EXPECT_EQ(scan().output, 3u);

    // The walk ends kMaxUsageDepth levels below the logs folder.
    fs::path deep = projects;
    for (int level = 1; level <= kMaxUsageDepth + 1; ++level) {
        deep /= "d";
        if (level == kMaxUsageDepth || level == kMaxUsageDepth + 1)
            test::write_file(deep / "x.jsonl", log_line(ago(10), level == kMaxUsageDepth ? 8 : 16));
    }
    EXPECT_EQ(scan().output, 11u);
}

// Bytes this process has read so far.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A line without an end is dropped once it outgrows the cap, not held; its bytes are consumed,
// so later scans read only what follows, and the line after it counts.
TEST_F(Logs, UnendingLineIsSkippedAndNeverReadAgain) {
    write("p/a.jsonl", log_line(ago(10), 1));
    const fs::path big = write("p/big.jsonl", "{\"x\":\"");
    fs::resize_file(big, 300u << 20); // sparse: zeros, no line feed
    touch(big, ago(10));
    EXPECT_EQ(scan().output, 1u);

    append("p/big.jsonl", "\n" + log_line(ago(5), 2));
    const std::uint64_t before = bytes_read();
    EXPECT_EQ(scan().output, 3u);
    EXPECT_LT(bytes_read() - before, 1u << 20);
    EXPECT_EQ(scan().output, 3u);
}

TEST_F(Logs, LargeHistoryReadOnSeveralThreads) {
    // Enough bytes that the first scan shares the files out among readers; each key still counts
    // once over all of them, by its largest copy.
    const std::string pad(4000, 'x');
    std::uint64_t want = 0;
    for (int f = 0; f < 6; ++f) {
        std::string text;
        for (int i = 0; i < 800; ++i) {
            std::string l = log_line(ago(100), static_cast<std::uint64_t>(i), fmt::format("m{}-{}", f, i), "r");
            l.insert(l.rfind("}}"), fmt::format(R"(,"content":"{}")", pad));
            text += l;
            want += static_cast<std::uint64_t>(i);
        }
        text += log_line(ago(100), 1000 + static_cast<std::uint64_t>(f), "shared", "r");
        write(fmt::format("p{}/big.jsonl", f), text);
    }
    want += 1005;
    const UsageTotals t = scan();
    EXPECT_EQ(t.output, want);
    EXPECT_EQ(t.messages, 6u * 800u + 1u);
    EXPECT_EQ(scan(), t);
}

// Runs a command body on the runtime and waits for its answer.
Result<Json> run(test::TestApp<>& t, Task<Result<Json>> body) {
    return asio::co_spawn(t.runtime.io(), std::move(body), asio::use_future).get();
}

TEST(UsageToday, FailureInsideTheScanIsTheReply) {
    test::TestApp<> t;
    int calls = 0;
    UsageCache cache([&calls]() -> UtcInstant {
        if (calls++ == 0) throw std::runtime_error("clock before 1970");
        return utc_now();
    });
    const test::TempProfile profile;
    fs::create_directories(profile.home() / ".claude" / "projects");
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", profile.home().c_str(), 1);

    const Result<Json> failed = run(t, usage_today_command(Args("usage_today", Json::object()), t.app.context(), cache));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("task ")) << failed.error();
    EXPECT_NE(failed.error().find("panicked with message clock before 1970"), std::string::npos) << failed.error();
    // The next scan takes the lock and runs normally.
    const Result<Json> next = run(t, usage_today_command(Args("usage_today", Json::object()), t.app.context(), cache));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["found"], true);

    // Through the dispatcher, with the application's own cache: the reply's keys.
    const Result<Json> reply = t.call("usage_today", Json::object());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":true})");
    setenv("HOME", saved.c_str(), 1);
}

// The driver on a profile whose logs folder links to the root and holds a 300 MB line without
// an end: only the folder's own logs count, and the scan stays far below the line's size.
TEST(UsageToday, HostileLogsFolderKeepsTheScanSmall) {
    test::TempProfile profile;
    const fs::path projects = profile.home() / ".claude" / "projects";
    const UtcInstant now = utc_now();
    test::write_file(projects / "p" / "a.jsonl", test::log_line(now.minus_seconds(10), 5));
    fs::create_directory_symlink("/", projects / "root");
    const fs::path big = projects / "p" / "big.jsonl";
    test::write_file(big, "");
    fs::resize_file(big, 300u << 20);
    test::HeadlessClient driver(profile.env());
    const auto started = std::chrono::steady_clock::now();
    auto r = driver.call("usage_today", Json::object(), std::chrono::seconds(120));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["messages"], 1);
    EXPECT_EQ(r.value["output"], 5);
    std::ifstream status(fmt::format("/proc/{}/status", driver.pid()));
    std::string line;
    long peak_kib = -1;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) peak_kib = std::stol(line.substr(6));
    ASSERT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 100 * 1024);
    std::printf("usage_today over a 300 MB line: %lld ms, peak %ld KiB\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), peak_kib);
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace ql
