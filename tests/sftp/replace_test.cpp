// Transfers that fail midway lose nothing: a server killed in the middle of a file and a disk
// that fills up leave the file they were replacing byte-identical, on either side, and no
// partial file under any name (a server gone with its connection loses it at the next connect). Replacing
// keeps a file's mode and a remote link, also on a server without posix-rename.
#include <sys/stat.h>

#include "sftp/draft_leftovers.h"
#include "sftp_test_env.h"

namespace ql::test {
namespace {

// Names in dir that look like temporaries of name.
std::vector<std::string> temporaries_of(const fs::path& dir, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& n : names_in(dir))
        if (n.starts_with("." + name + ".") && n.ends_with(".tmp")) found.push_back(n);
    return found;
}

// Someone else's file under a name of the temporaries' form: nothing of ours may remove it.
const char kStrangerTemp[] = ".big.bin.0123456789abcdef.tmp";

struct Side {
    SftpServer server;
    fs::path remote = user_dir(server.sshd, "replace-remote");
    fs::path local = make_temp_dir("replace-local");
    Driver driver{server};
    std::string id = driver.connect();

    explicit Side(std::string subsystem = "internal-sftp") : server(std::move(subsystem)) {}
    ~Side() {
        std::error_code ec;
        fs::remove_all(remote, ec);
        fs::remove_all(local, ec);
    }
    CallOutcome down(const fs::path& from, const fs::path& to) {
        return driver.call("sftp_download", {{"id", id}, {"remote", from.string()}, {"local", to.string()}});
    }
    CallOutcome up(const fs::path& from, const fs::path& to) {
        return driver.call("sftp_upload", {{"id", id}, {"local", from.string()}, {"remote", to.string()}});
    }
    void remote_file(const fs::path& p, const std::string& bytes) {
        write_file(p, bytes);
        give_to_user(server.sshd, p);
    }
};

TEST(FailedTransfers, AServerKilledMidwayLeavesTheEarlierFile) {
    const std::string big = random_bytes(4u << 20, 7);
    {
        Side s(relay_subsystem("--kill-after-down 1000000"));
        s.remote_file(s.remote / "big.bin", big);
        write_file(s.local / "big.bin", "earlier");
        auto r = s.down(s.remote / "big.bin", s.local / "big.bin");
        EXPECT_TRUE(r.error().starts_with("read failed: I/O: ")) << r.error();
        EXPECT_EQ(read_file(s.local / "big.bin"), "earlier");
        EXPECT_EQ(names_in(s.local), std::vector<std::string>{"big.bin"}) << "no partial file under any name";
    }
    {
        // The server process dies, its SSH connection lives on: the temporary goes over a fresh
        // channel of that connection before the reply.
        Side s(relay_subsystem("--kill-after-up 1000000"));
        s.remote_file(s.remote / "big.bin", "earlier");
        s.remote_file(s.remote / kStrangerTemp, "not ours");
        write_file(s.local / "big.bin", big);
        auto r = s.up(s.local / "big.bin", s.remote / "big.bin");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error().find("I/O: "), std::string::npos) << r.error();
        EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
        EXPECT_EQ(names_in(s.remote), (std::vector<std::string>{kStrangerTemp, "big.bin"}))
            << "no partial file under any name";
        EXPECT_EQ(read_file(s.remote / kStrangerTemp), "not ours");
    }
}

TEST(FailedTransfers, AServerDownMidwayLosesItsTemporaryAtTheNextConnect) {
    // The server takes the first megabyte, then answers nothing, until it goes with its
    // connections; it comes back on the same port.
    Side s(relay_subsystem("--swallow-after-up 1000000"));
    s.remote_file(s.remote / "big.bin", "earlier");
    s.remote_file(s.remote / kStrangerTemp, "not ours");
    write_file(s.local / "big.bin", random_bytes(4u << 20, 9));
    const long call = s.driver.client->send(
        "sftp_upload", {{"id", s.id}, {"local", (s.local / "big.bin").string()}, {"remote", (s.remote / "big.bin").string()}});
    ASSERT_TRUE(eventually([&] { return temporaries_of(s.remote, "big.bin").size() == 2; }));
    s.server.sshd.restart_dropping_connections();
    auto r = s.driver.client->wait_reply(call, 30s);
    ASSERT_TRUE(r);
    EXPECT_NE(r->error().find("I/O: "), std::string::npos) << r->error();
    EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
    ASSERT_EQ(temporaries_of(s.remote, "big.bin").size(), 2u) << "no connection was left to remove it by";

    // The next session to the server removes it before it answers, and only it.
    s.driver.connect();
    EXPECT_EQ(names_in(s.remote), (std::vector<std::string>{kStrangerTemp, "big.bin"}));
    EXPECT_EQ(read_file(s.remote / kStrangerTemp), "not ours");
    EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
}

TEST(FailedTransfers, LeftoversWaitPerServerAndBounded) {
    DraftLeftovers leftovers;
    for (std::size_t i = 0; i <= kLeftoversPerServer; ++i) leftovers.remember("a", fmt::format("/t/.f.{}.tmp", i));
    leftovers.remember("b", "/t/.g.tmp");
    const auto a = leftovers.take("a");
    ASSERT_EQ(a.size(), kLeftoversPerServer);
    EXPECT_EQ(a.front(), "/t/.f.1.tmp") << "the oldest is pushed out";
    EXPECT_EQ(a.back(), fmt::format("/t/.f.{}.tmp", kLeftoversPerServer));
    EXPECT_TRUE(leftovers.take("a").empty()) << "taken once";
    EXPECT_EQ(leftovers.take("b"), std::vector<std::string>{"/t/.g.tmp"});
}

TEST(FailedTransfers, AFullDiskLeavesTheEarlierFile) {
    Side s;
    SmallDisk local_disk("replace-full-local");
    SmallDisk remote_disk("replace-full-remote", &s.server.sshd);
    if (!local_disk.mounted || !remote_disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string big = random_bytes(3u << 20, 8);

    s.remote_file(s.remote / "big.bin", big);
    write_file(local_disk.dir / "big.bin", "earlier");
    auto r = s.down(s.remote / "big.bin", local_disk.dir / "big.bin");
    EXPECT_EQ(r.error(), "write failed: No space left on device (os error 28)");
    EXPECT_EQ(read_file(local_disk.dir / "big.bin"), "earlier");
    EXPECT_EQ(names_in(local_disk.dir), std::vector<std::string>{"big.bin"});

    s.remote_file(remote_disk.dir / "big.bin", "earlier");
    write_file(s.local / "big.bin", big);
    r = s.up(s.local / "big.bin", remote_disk.dir / "big.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error().find("Failure"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(remote_disk.dir / "big.bin"), "earlier");
    EXPECT_EQ(names_in(remote_disk.dir), std::vector<std::string>{"big.bin"}) << "the temporary is removed";

    // With room again, both go through.
    write_file(s.local / "small", "new bytes");
    ASSERT_TRUE(s.up(s.local / "small", remote_disk.dir / "big.bin").ok);
    EXPECT_EQ(read_file(remote_disk.dir / "big.bin"), "new bytes");
    ASSERT_TRUE(s.down(remote_disk.dir / "big.bin", local_disk.dir / "big.bin").ok);
    EXPECT_EQ(read_file(local_disk.dir / "big.bin"), "new bytes");
}

class Replacing : public ::testing::TestWithParam<std::string> {};

TEST_P(Replacing, KeepsTheModeAndARemoteLink) {
    Side s(GetParam());
    write_file(s.local / "new", "new bytes");

    // A private remote file stays private; a remote link stays and its file gets the bytes.
    s.remote_file(s.remote / "secret", "old");
    ::chmod((s.remote / "secret").c_str(), 0600);
    s.remote_file(s.remote / "real", "old");
    fs::create_symlink("real", s.remote / "alias");
    give_to_user(s.server.sshd, s.remote / "alias");
    ASSERT_TRUE(s.up(s.local / "new", s.remote / "secret").ok);
    ASSERT_TRUE(s.up(s.local / "new", s.remote / "alias").ok);
    ASSERT_TRUE(s.up(s.local / "new", s.remote / "fresh").ok);
    EXPECT_EQ(read_file(s.remote / "secret"), "new bytes");
    EXPECT_EQ(mode_of(s.remote / "secret"), 0600u);
    EXPECT_TRUE(fs::is_symlink(s.remote / "alias"));
    EXPECT_EQ(read_file(s.remote / "real"), "new bytes");
    EXPECT_EQ(read_file(s.remote / "fresh"), "new bytes");
    EXPECT_EQ(names_in(s.remote), (std::vector<std::string>{"alias", "fresh", "real", "secret"}));

    // A read-only remote file refuses, as a plain open for writing would.
    ::chmod((s.remote / "secret").c_str(), 0400);
    EXPECT_EQ(s.up(s.local / "new", s.remote / "secret").error(), "create remote failed: Permission denied: Permission denied");

    // A folder that takes no new file: a file in it that takes writes is written in place.
    const fs::path locked = s.remote / "locked";
    fs::create_directory(locked);
    s.remote_file(locked / "shared.conf", "old");
    give_to_user(s.server.sshd, locked);
    ::chmod(locked.c_str(), 0555);
    EXPECT_TRUE(s.up(s.local / "new", locked / "shared.conf").ok);
    EXPECT_EQ(read_file(locked / "shared.conf"), "new bytes");
    EXPECT_EQ(s.up(s.local / "new", locked / "other").error(), "create remote failed: Permission denied: Permission denied");
    ::chmod(locked.c_str(), 0755);

    // A local script of ours keeps its mode.
    write_file(s.local / "run.sh", "old");
    ::chmod((s.local / "run.sh").c_str(), 0750);
    auto fetched = s.down(s.remote / "real", s.local / "run.sh");
    ASSERT_TRUE(fetched.ok) << fetched.error();
    EXPECT_EQ(read_file(s.local / "run.sh"), "new bytes");
    EXPECT_EQ(mode_of(s.local / "run.sh"), 0750u);
}

INSTANTIATE_TEST_SUITE_P(Servers, Replacing,
                         ::testing::Values("internal-sftp", relay_subsystem("--no-extensions")),
                         [](const auto& info) { return info.index == 0 ? std::string("PosixRename") : std::string("PlainRename"); });

} // namespace
} // namespace ql::test
