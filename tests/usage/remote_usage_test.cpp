// usage_remote against a real OpenSSH server whose SFTP start folder holds a seeded
// .claude/projects: which files are read, the 8 MiB tails, the reuse of a terminal session's
// live connection and the fall-back to a connection of the call's own.
#include <fmt/format.h>
#include <sys/stat.h>

#include "../sftp/sftp_test_env.h"
#include "core/limits.h"
#include "log_lines.h"
#include "ssh/live_registry.h"
#include "store/scoped_env.h"
#include "support/test_app.h"
#include "usage/remote_usage.h"
#include "usage/usage_cache.h"

namespace ql::test {
namespace {

// head, padding lines (not log lines) and tail: exactly `size` bytes.
std::string padded(std::string head, std::string tail, std::size_t size) {
    std::string body = std::move(head);
    const std::string pad_line = std::string(1023, 'x') + "\n";
    while (body.size() + pad_line.size() + tail.size() <= size) body += pad_line;
    body += std::string(size - body.size() - tail.size() - 1, 'y') + "\n";
    return body + tail;
}

// An sshd whose SFTP start folder is a temporary folder, not the test user's home.
struct SeededServer {
    fs::path start = [] {
        fs::path d = make_temp_dir("usage-remote");
        ::chmod(d.c_str(), 0755);
        return d;
    }();
    SftpServer server{"internal-sftp -d " + start.string()};
    fs::path projects = start / ".claude" / "projects";
    UtcInstant now = utc_now();

    ~SeededServer() {
        std::error_code ec;
        fs::remove_all(start, ec);
    }
    void put(const std::string& rel, const std::string& text, std::optional<std::int64_t> mtime = std::nullopt) {
        const fs::path p = projects / rel;
        write_file(p, text);
        for (fs::path d = p.parent_path(); d != start; d = d.parent_path()) ::chmod(d.c_str(), 0755);
        const time_t t = static_cast<time_t>(mtime.value_or(now.seconds - 60));
        timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    UtcInstant ago(std::int64_t s) const { return now.minus_seconds(s); }
};

struct RemoteScan : ::testing::Test {
    SeededServer seeded;
    SshTestEnv env;

    UsageTotals scan() {
        auto link = open_link(env, seeded.server);
        EXPECT_TRUE(link) << link.error();
        if (!link) return {};
        const UtcInstant now = seeded.now;
        return env.run(scan_remote_usage(*(*link)->client, [now] { return now; }));
    }
};

TEST(RemoteLogsFolder, TrailingSlashes) {
    EXPECT_EQ(remote_logs_folder("/home/u/"), "/home/u/.claude/projects");
    EXPECT_EQ(remote_logs_folder("/home/u"), "/home/u/.claude/projects");
    EXPECT_EQ(remote_logs_folder("/"), "/.claude/projects");
    EXPECT_EQ(remote_logs_folder("//"), "/.claude/projects");
}

TEST_F(RemoteScan, FolderMissingOrEmpty) {
    EXPECT_EQ(scan(), UsageTotals{});
    fs::create_directories(seeded.projects);
    EXPECT_EQ(scan(), UsageTotals{.found = true});
}

TEST_F(RemoteScan, TwoLevelsNamesTimesAndCopies) {
    const UtcInstant recent = seeded.ago(100);
    const std::int64_t cutoff = seeded.ago(kUsageWindowSeconds).seconds;
    seeded.put("a.jsonl", log_line(recent, 1 << 20));         // directly in the logs folder
    seeded.put("p/sub/b.jsonl", log_line(recent, 1 << 21));   // below a project folder
    seeded.put("p/C.JSONL", log_line(recent, 1 << 22));       // upper case
    seeded.put("p/old.jsonl", log_line(recent, 1 << 23), cutoff - 1);
    seeded.put("p/bad.jsonl", log_line(recent, 1 << 24) + "\xff\n");
    seeded.put("p/c.jsonl", log_line(recent, 10, "m1", "r1") + log_line(recent, 1) + log_line(seeded.ago(kUsageWindowSeconds + 5), 1 << 25));
    seeded.put("p/.jsonl", log_line(recent, 100));
    seeded.put("p/edge.jsonl", log_line(recent, 2000), cutoff); // on the cutoff's whole second
    // Another project holds a larger copy of m1, and m2 first as a zero copy, then counted.
    seeded.put("q/dup.jsonl", log_line(recent, 30, "m1", "r1") + log_line(recent, 0, "m2", "r2") + log_line(recent, 5, "m2", "r2"));
    fs::create_directory_symlink(seeded.projects / "p", seeded.projects / "link");

    const UsageTotals t = scan();
    EXPECT_TRUE(t.found);
    EXPECT_EQ(t.output, 30u + 1u + 100u + 2000u + 5u);
    EXPECT_EQ(t.messages, 5u);
}

TEST_F(RemoteScan, EightMiBTails) {
    const UtcInstant r = seeded.ago(100);
    constexpr std::size_t k8 = kRemoteTailBytes;
    // Exactly 8 MiB: read whole, the first line counts.
    seeded.put("p/exact.jsonl", padded(log_line(r, 1), log_line(r, 2), k8));
    // One byte more: read from offset 1, so the first line is dropped.
    seeded.put("p/plus1.jsonl", padded(log_line(r, 1000), log_line(r, 4), k8 + 1));
    // The tail begins inside a two-byte character: it lies in the dropped first line.
    seeded.put("q/cut.jsonl", padded("\xc3\xa9 first\n", log_line(r, 8), k8 + 1));
    // Larger, with no line feed in its last 8 MiB: nothing.
    seeded.put("q/nolf.jsonl", log_line(r, 2000) + std::string(k8 + 10, 'z'));
    ASSERT_EQ(fs::file_size(seeded.projects / "p/exact.jsonl"), k8);
    ASSERT_EQ(fs::file_size(seeded.projects / "p/plus1.jsonl"), k8 + 1);

    const UsageTotals t = scan();
    EXPECT_EQ(t.output, 1u + 2u + 4u + 8u);
    EXPECT_EQ(t.messages, 4u);
}

// The command through the application, its saved server "srv" signed in by the agent.
struct RemoteCommand : ::testing::Test {
    SeededServer seeded;
    TempProfile profile;
    SshAgentFixture agent;
    std::unique_ptr<ScopedEnv> scoped;
    std::unique_ptr<TestApp<>> t;
    SshTestEnv env;

    RemoteCommand() {
        agent.add(seeded.server.key);
        auto vars = profile.env();
        vars["SSH_AUTH_SOCK"] = agent.socket();
        scoped = std::make_unique<ScopedEnv>(vars);
        save_servers({{"srv", seeded.server.sshd.port()}});
        t = std::make_unique<TestApp<>>();
        seeded.put("p/s.jsonl", log_line(seeded.ago(10), 7));
    }

    void save_servers(std::vector<std::pair<std::string, std::uint16_t>> servers) {
        std::string text = "version = 1\n";
        for (const auto& [id, port] : servers)
            text += fmt::format("\n[[servers]]\nid = \"{}\"\nname = \"{}\"\nhost = \"127.0.0.1\"\nport = {}\nuser = \"{}\"\nauth = \"agent\"\n",
                                id, id, port, seeded.server.sshd.user());
        fs::create_directories(profile.config_home() / "Quorlane");
        write_file(profile.config_home() / "Quorlane" / "servers.toml", text);
    }
    // A live connection as a terminal session would hold it, registered under id.
    std::shared_ptr<ChainConnection> live(const SftpServer& to, const std::string& id) {
        auto chain = env.connect(key_hop(to.sshd, to.key));
        EXPECT_TRUE(chain) << chain.error();
        auto shared = std::make_shared<ChainConnection>(std::move(*chain));
        register_live_connection(id, shared);
        return shared;
    }
    Result<Json> usage(const std::string& id) { return t->call("usage_remote", {{"serverId", id}}, 90s); }
};

TEST_F(RemoteCommand, NewConnectionAndServerNotFound) {
    const auto r = usage("srv");
    ASSERT_TRUE(r) << r.error();
    const UsageTotals want{.input = 1, .output = 7, .costUsd = usage_cost({1, 7, 0, 0}, model_prices("sonnet")), .messages = 1, .found = true};
    EXPECT_EQ(*r, Json::parse(serialize_usage_totals(want)));
    EXPECT_EQ(r->size(), 7u);
    EXPECT_TRUE(t->sink.events().empty()) << "a key learned here is reported to nobody";
    EXPECT_EQ(usage("nobody"), err("server not found"));
    const auto missing = t->call("usage_remote", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("serverId"), std::string::npos);
}

TEST_F(RemoteCommand, LiveConnectionServesEvenAServerNoLongerSaved) {
    auto held = live(seeded.server, "gone");
    const auto r = usage("gone");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["output"], 7);
    EXPECT_TRUE(held->handle) << "the terminal session's connection stays";
    const auto again = usage("gone");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["output"], 7);
}

TEST_F(RemoteCommand, LiveConnectionWithoutSftpFallsBack) {
    SftpServer no_sftp("");
    auto held = live(no_sftp, "srv");
    const auto r = usage("srv");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["output"], 7);

    // When the new connection fails too, its error is the reply.
    auto held_dead = live(no_sftp, "dead");
    save_servers({{"srv", seeded.server.sshd.port()}, {"dead", free_port()}});
    const auto dead = usage("dead");
    ASSERT_FALSE(dead);
    EXPECT_TRUE(dead.error().starts_with("connect failed: ")) << dead.error();
}

TEST_F(RemoteCommand, StalledLiveConnectionIsAbandonedAtTheDeadline) {
    SftpServer stalled("/bin/sleep 120"); // accepts the subsystem, never speaks SFTP
    auto held = live(stalled, "srv");
    ASSERT_TRUE(find_live_connection("srv"));
    ASSERT_TRUE(set_time_limit_override("usage_reuse=1500"));
    const auto started = std::chrono::steady_clock::now();
    const auto r = usage("srv");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(set_time_limit_override("usage_reuse=30000"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["output"], 7);
    // The attempt was waited on until the deadline, which ended it before the SFTP start's own
    // 10-second limit could.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(9));
}

} // namespace
} // namespace ql::test
