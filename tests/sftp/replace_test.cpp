// Transfers that fail midway lose nothing: a server killed in the middle of a file and a disk
// that fills up leave the file they were replacing byte-identical, on either side. Replacing
// keeps a file's mode and a remote link, also on a server without posix-rename.
#include <sys/stat.h>

#include "sftp_test_env.h"

namespace ql::test {
namespace {

// Every name but `kept` is a hidden temporary of it, which only a server that is gone may keep.
void only_temporaries_besides(const fs::path& dir, const std::string& kept) {
    for (const auto& name : names_in(dir)) {
        if (name == kept) continue;
        EXPECT_TRUE(name.starts_with("." + kept + ".") && name.ends_with(".tmp")) << name;
    }
}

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
        Side s(relay_subsystem("--kill-after-up 1000000"));
        s.remote_file(s.remote / "big.bin", "earlier");
        write_file(s.local / "big.bin", big);
        auto r = s.up(s.local / "big.bin", s.remote / "big.bin");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error().find("I/O: "), std::string::npos) << r.error();
        EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
        // The server died before the temporary could be removed: it stays, hidden, and nothing
        // partial stands under the file's own name.
        only_temporaries_besides(s.remote, "big.bin");
    }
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
