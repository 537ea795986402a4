// The SFTP window's commands against a server of our own that lies (tests/support/
// hostile_sftp_server.py behind a real sshd): a listing that never ends, a file that never
// ends, a write limit of one byte, names with a NUL, and a slow server whose session is
// disconnected mid-transfer. Each ends with a clear text, and the driver's peak memory stays
// bounded.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "../usage/log_lines.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_commands.h"
#include "sftp_test_env.h"

namespace ql::test {
namespace {

constexpr std::size_t kPeakLimitKib = 100 * 1024;
// A listing may hold up to its limits (half a million entries, 64 MiB of names) before it is refused.
constexpr std::size_t kListingPeakLimitKib = 200 * 1024;

// The highest resident size a process has had, from /proc.
std::size_t peak_kib(int pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}

fs::path open_dir(const std::string& tag) {
    fs::path d = make_temp_dir(tag);
    ::chmod(d.c_str(), 0777); // the server runs as the sshd's test user
    return d;
}

// One misbehaving server, a driver whose saved server it is, and an open SFTP session.
struct Hostile {
    fs::path start;
    fs::path stats_dir = open_dir("hostile-stats");
    SftpServer server;
    Driver driver;
    std::string id;

    explicit Hostile(const std::string& modes, fs::path start_dir = open_dir("hostile-start"))
        : start(std::move(start_dir)),
          server(fmt::format("/usr/bin/python3 {} {} {} {}",
                             subsystem_script(fs::path(QL_SOURCE_DIR) / "tests/support/hostile_sftp_server.py"), modes,
                             start.string(), (stats_dir / "stats").string())),
          driver(server),
          id(driver.connect()) {}
    ~Hostile() {
        std::error_code ec;
        fs::remove_all(start, ec);
        fs::remove_all(stats_dir, ec);
    }
    // What the server counted ("requests", "writes", "largest_write", "read_bytes").
    std::map<std::string, std::uint64_t> stats() const {
        std::istringstream in(read_file(stats_dir / "stats"));
        std::map<std::string, std::uint64_t> out;
        for (std::string kv; in >> kv;) {
            const auto eq = kv.find('=');
            out[kv.substr(0, eq)] = std::stoull(kv.substr(eq + 1));
        }
        return out;
    }
    std::size_t peak() const { return peak_kib(driver.client->pid()); }
};

TEST(HostileServer, AListingThatNeverEndsFailsAtItsLimit) {
    for (auto [modes, limit] : {std::pair{"endless-readdir", "more than 500000 entries"},
                                {"endless-readdir,long-names", "more than 64 MiB"}}) {
        SCOPED_TRACE(modes);
        Hostile h(modes);
        const std::string failed = std::string("read_dir failed: Limit exceeded: a folder listing of ") + limit;
        EXPECT_EQ(h.driver.call("sftp_list", {{"id", h.id}, {"path", h.start.string()}}).error(), failed);
        const fs::path local = make_temp_dir("hostile-endless-local");
        auto tree = h.driver.call("sftp_download", {{"id", h.id}, {"remote", h.start.string()}, {"local", (local / "t").string()}});
        EXPECT_EQ(tree.error(), failed);
        EXPECT_LT(h.peak(), kListingPeakLimitKib);
        // The session is still usable after a refused listing, and the refused folders were closed.
        EXPECT_TRUE(h.driver.call("sftp_mkdir", {{"id", h.id}, {"path", (h.start / "made").string()}}).ok);
        EXPECT_EQ(h.stats().at("open_handles"), 0u);
        fs::remove_all(local);
    }
}

// The limit counts the folder's entries, not "." and "..": a folder of exactly that many lists whole.
TEST(HostileServer, AListingOfExactlyItsLimitListsAndOneMoreDoesNot) {
    {
        Hostile h(fmt::format("names-{}", kListingEntryLimit));
        auto listed = h.driver.client->call("sftp_list", {{"id", h.id}, {"path", h.start.string()}}, 120s);
        ASSERT_TRUE(listed.ok) << listed.error();
        ASSERT_EQ(listed.value.size(), kListingEntryLimit);
        EXPECT_EQ(listed.value[0]["name"], "file-000000000");
        EXPECT_EQ(listed.value[kListingEntryLimit - 1]["path"], fmt::format("{}/file-{:09}", h.start.string(), kListingEntryLimit - 1));
    }
    Hostile h(fmt::format("names-{}", kListingEntryLimit + 1));
    EXPECT_EQ(h.driver.client->call("sftp_list", {{"id", h.id}, {"path", h.start.string()}}, 120s).error(),
              fmt::format("read_dir failed: Limit exceeded: a folder listing of more than {} entries", kListingEntryLimit));
}

// A listing is whole at its end of file: it does not wait for its CLOSE to be answered, and the
// folder is closed all the same.
TEST(HostileServer, AListingDoesNotWaitForItsCloseToBeAnswered) {
    Hostile h("silent-close");
    fs::create_directories(h.start / "sub");
    write_file(h.start / "sub" / "f", "x");
    auto listed = h.driver.call("sftp_list", {{"id", h.id}, {"path", h.start.string()}});
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(listed.value.size(), 1u);
    const fs::path local = make_temp_dir("hostile-close-local");
    auto tree = h.driver.call("sftp_download", {{"id", h.id}, {"remote", (h.start / "sub").string()}, {"local", (local / "sub").string()}});
    EXPECT_TRUE(tree.ok) << tree.error();
    EXPECT_EQ(read_file(local / "sub" / "f"), "x");
    // Answered after the CLOSEs were taken: every folder handle is gone.
    EXPECT_TRUE(h.driver.call("sftp_mkdir", {{"id", h.id}, {"path", (h.start / "made").string()}}).ok);
    EXPECT_EQ(h.stats().at("open_handles"), 0u);
    fs::remove_all(local);
}

TEST(HostileServer, AFileThatNeverEndsIsReadWithinBounds) {
    Hostile h("growing");
    write_file(h.start / "grows", random_bytes(1u << 20, 5));
    const fs::path local = make_temp_dir("hostile-grow-local");

    // A download goes on past the listed size, but not for ever.
    auto down = h.driver.call("sftp_download", {{"id", h.id}, {"remote", (h.start / "grows").string()}, {"local", (local / "g").string()}});
    EXPECT_EQ(down.error(), fmt::format("read failed: the file kept growing past {} bytes while it was read",
                                        (1u << 20) + kGrowthAllowance));
    EXPECT_TRUE(fs::is_empty(local)) << "no partial file under any name";

    // An edit copy whose file is larger than the limit is refused before it is made.
    const fs::path huge = h.start / "huge";
    { std::ofstream(huge) << "x"; }
    fs::resize_file(huge, 300u << 20); // sparse
    EXPECT_EQ(h.driver.call("sftp_edit_open", {{"id", h.id}, {"path", huge.string()}}).error(),
              "too large to edit: 314572800 bytes, more than 256 MiB");

    // The usage read stops at its 8 MiB whatever the file keeps sending: one log line is found,
    // the filler after the real end is no usage.
    const fs::path project = h.start / ".claude" / "projects" / "p";
    fs::create_directories(project);
    write_file(project / "a.jsonl", log_line(utc_now().minus_seconds(60), 3, "m1", "r1"));
    auto usage = h.driver.call("usage_remote", {{"serverId", "srv"}});
    ASSERT_TRUE(usage.ok) << usage.error();
    EXPECT_EQ(usage.value["found"], true);
    EXPECT_EQ(usage.value["messages"], 1);
    EXPECT_EQ(usage.value["output"], 3);

    EXPECT_LT(h.peak(), kPeakLimitKib);
    fs::remove_all(local);
}

TEST(HostileServer, AWriteLimitOfOneByteIsRaisedToFourKiB) {
    Hostile h("write-limit-1");
    const fs::path local = make_temp_dir("hostile-write-local");
    const std::string body = random_bytes(1u << 20, 6);
    write_file(local / "up", body);
    auto up = h.driver.call("sftp_upload", {{"id", h.id}, {"local", (local / "up").string()}, {"remote", (h.start / "up").string()}});
    ASSERT_TRUE(up.ok) << up.error();
    EXPECT_EQ(read_file(h.start / "up"), body);
    const auto stats = h.stats();
    EXPECT_EQ(stats.at("largest_write"), kSmallestChunk);
    EXPECT_EQ(stats.at("writes"), (1u << 20) / kSmallestChunk);
    EXPECT_LT(h.peak(), kPeakLimitKib);
    fs::remove_all(local);
}

TEST(HostileServer, ATreeThatNeverEndsStopsAtItsBoundsKeepingTheFoldersMade) {
    for (auto [modes, limit] : {std::pair{"endless-tree", "more than 256 levels deep"},
                                {"endless-tree,wide", "of more than 100000 entries"}}) {
        SCOPED_TRACE(modes);
        Hostile h(modes);
        write_file(h.start / "top.txt", "t");
        const fs::path local = make_temp_dir("hostile-tree-local");
        auto tree = h.driver.call("sftp_download", {{"id", h.id}, {"remote", h.start.string()}, {"local", (local / "t").string()}});
        EXPECT_EQ(tree.error(), std::string("read_dir failed: Limit exceeded: a folder tree ") + limit);
        EXPECT_FALSE(fs::exists(local / "t" / "top.txt")) << "no file is sent from a walk that failed";
        if (std::string(modes) == "endless-tree") {
            std::size_t depth = 0;
            for (fs::path p = local / "t" / "d"; fs::is_directory(p); p /= "d") ++depth;
            EXPECT_EQ(depth, kTreeDepthLimit) << "the folders made stay";
        }
        EXPECT_LT(h.peak(), kPeakLimitKib);
        EXPECT_TRUE(h.driver.call("sftp_list", {{"id", h.id}, {"path", h.start.string()}}).ok) << "the session goes on";
        fs::remove_all(local);
    }
}

TEST(HostileServer, AnUploadIsOnTheServersDiskBeforeItIsRenamedIntoPlace) {
    // Offered, fsync@openssh.com follows every write of the file and comes before its rename;
    // not offered, it is never sent.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        Hostile h(offered ? "fsync" : "none");
        const fs::path local = make_temp_dir("hostile-fsync-local");
        write_file(local / "up", random_bytes(1u << 20, 14));
        auto up = h.driver.call("sftp_upload", {{"id", h.id}, {"local", (local / "up").string()}, {"remote", (h.start / "up").string()}});
        ASSERT_TRUE(up.ok) << up.error();
        EXPECT_EQ(read_file(h.start / "up"), read_file(local / "up"));
        const auto stats = h.stats();
        EXPECT_EQ(stats.at("renames"), 1u);
        EXPECT_EQ(stats.at("fsyncs"), offered ? 1u : 0u);
        EXPECT_EQ(stats.at("synced_renames"), offered ? 1u : 0u);
        fs::remove_all(local);
    }
}

TEST(HostileServer, NamesWithANulAreListedButNeverBecomeLocalPaths) {
    Hostile h("nul-names");
    write_file(h.start / "plain", "p");
    auto listed = h.driver.call("sftp_list", {{"id", h.id}, {"path", h.start.string()}});
    ASSERT_TRUE(listed.ok) << listed.error();
    std::vector<std::string> names;
    for (const auto& e : listed.value) names.push_back(e["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{std::string("dir\0nul", 7), "plain", std::string("with\0nul", 8)}));

    // A tree download refuses them as failed files: nothing is written under the name cut short
    // at the NUL.
    const fs::path local = make_temp_dir("hostile-nul-local");
    auto tree = h.driver.call("sftp_download", {{"id", h.id}, {"remote", h.start.string()}, {"local", (local / "t").string()}});
    EXPECT_EQ(tree.error(), "2 file(s) failed \u2014 create local failed: the name holds a control character");
    EXPECT_EQ(read_file(local / "t" / "plain"), "p");
    EXPECT_FALSE(fs::exists(local / "t" / "with"));
    EXPECT_FALSE(fs::exists(local / "t" / "dir"));
    EXPECT_LT(h.peak(), kPeakLimitKib);
    fs::remove_all(local);
}

} // namespace
} // namespace ql::test
