// Transfers that fail midway lose nothing: a server killed in the middle of a file and a disk
// that fills up leave the file they were replacing byte-identical, on either side, and no
// partial file under any name (a server gone with its connection loses it at the next connect).
// On every kind of server an upload over a file replaces it whole or leaves it as it was, and
// the new content is never lost; a program killed midway leaves nothing of its own on the server
// after the next connect. Replacing keeps a file's mode and a remote link.
#include <sys/stat.h>

#include <map>

#include "core/json_bounded.h"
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

// Names in dir of the form of the earlier files a replace moves aside.
std::vector<std::string> asides_of(const fs::path& dir, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& n : names_in(dir))
        if (n.starts_with("." + name + ".") && n.ends_with(".old")) found.push_back(n);
    return found;
}

// Someone else's files under names of the temporaries' form: nothing of ours may remove them.
const char kStrangerTemp[] = ".big.bin.0123456789abcdef.tmp";
const char kStrangerAside[] = ".big.bin.0123456789abcdef.old";

// The entries of a driver's record of what it left on servers.
std::size_t recorded(const Driver& d) {
    if (!fs::exists(d.temporary_record())) return 0;
    auto record = json_parse_bounded(read_file(d.temporary_record()));
    return record ? (*record)["entries"].size() : 99;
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

TEST(FailedTransfers, AProgramKilledMidUploadLeavesNothingAfterTheNextConnect) {
    // The server takes the first megabyte and then answers nothing: the program is killed while
    // it waits, with its temporary half written on the server.
    Side s(relay_subsystem("--swallow-after-up 1000000"));
    s.remote_file(s.remote / "big.bin", "earlier");
    s.remote_file(s.remote / kStrangerTemp, "not ours");
    write_file(s.local / "big.bin", random_bytes(4u << 20, 10));
    s.driver.client->send("sftp_upload", {{"id", s.id}, {"local", (s.local / "big.bin").string()}, {"remote", (s.remote / "big.bin").string()}});
    ASSERT_TRUE(eventually([&] { return temporaries_of(s.remote, "big.bin").size() == 2; }, 60s));
    s.driver.kill_and_start_again();
    ASSERT_EQ(temporaries_of(s.remote, "big.bin").size(), 2u);
    EXPECT_EQ(recorded(s.driver), 1u);

    s.driver.connect();
    EXPECT_EQ(names_in(s.remote), (std::vector<std::string>{kStrangerTemp, "big.bin"}));
    EXPECT_EQ(read_file(s.remote / kStrangerTemp), "not ours");
    EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
    EXPECT_EQ(recorded(s.driver), 0u);
}

TEST(FailedTransfers, AProgramKilledBetweenTheRenamesOfAReplaceGetsTheEarlierFileBack) {
    // No posix-rename: the earlier file is moved aside, and the program is killed while the
    // server holds back the rename of the new file into its place.
    Side s(relay_subsystem("--no-extensions --stall-at-rename 2"));
    s.remote_file(s.remote / "big.bin", "earlier");
    s.remote_file(s.remote / kStrangerTemp, "not ours");
    s.remote_file(s.remote / kStrangerAside, "not ours either");
    write_file(s.local / "big.bin", random_bytes(1u << 20, 11));
    s.driver.client->send("sftp_upload", {{"id", s.id}, {"local", (s.local / "big.bin").string()}, {"remote", (s.remote / "big.bin").string()}});
    ASSERT_TRUE(eventually([&] { return asides_of(s.remote, "big.bin").size() == 2 && !fs::exists(s.remote / "big.bin"); }, 60s));
    s.driver.kill_and_start_again();
    EXPECT_EQ(recorded(s.driver), 2u) << "the temporary and the earlier file";

    s.driver.connect();
    EXPECT_EQ(names_in(s.remote), (std::vector<std::string>{kStrangerAside, kStrangerTemp, "big.bin"}));
    EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
    EXPECT_EQ(read_file(s.remote / kStrangerTemp), "not ours");
    EXPECT_EQ(read_file(s.remote / kStrangerAside), "not ours either");
    EXPECT_EQ(recorded(s.driver), 0u);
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
    // The refusal shows at the write that meets it, or at the flush after the last one.
    const std::string full = "the server refused the write (is its disk full?)";
    EXPECT_TRUE(r.error() == "write failed: " + full || r.error() == "flush failed: " + full) << r.error();
    EXPECT_EQ(read_file(remote_disk.dir / "big.bin"), "earlier");
    EXPECT_EQ(names_in(remote_disk.dir), std::vector<std::string>{"big.bin"}) << "the temporary is removed";

    // With room again, both go through.
    write_file(s.local / "small", "new bytes");
    ASSERT_TRUE(s.up(s.local / "small", remote_disk.dir / "big.bin").ok);
    EXPECT_EQ(read_file(remote_disk.dir / "big.bin"), "new bytes");
    ASSERT_TRUE(s.down(remote_disk.dir / "big.bin", local_disk.dir / "big.bin").ok);
    EXPECT_EQ(read_file(local_disk.dir / "big.bin"), "new bytes");
}

// The kinds of server an upload over an existing file meets, as the fixture's SFTP subsystem.
struct ServerKind {
    std::string subsystem;
    bool locked_folder = false; // the target's folder takes no new file
};

const std::map<std::string, ServerKind>& server_kinds() {
    static const std::map<std::string, ServerKind> kinds{
        {"PosixRename", {"internal-sftp"}},
        {"PlainRenameRefusingAnExistingTarget", {relay_subsystem("--no-extensions")}},
        {"RenameRefused", {relay_subsystem("--no-extensions --deny rename,posix-rename")}},
        {"RemoveRefused", {relay_subsystem("--no-extensions --deny remove")}},
        {"FolderRefusingNewFiles", {relay_subsystem("--no-extensions"), true}},
    };
    return kinds;
}

class OnEveryServer : public ::testing::TestWithParam<std::string> {};

TEST_P(OnEveryServer, AnUploadReplacesAFileWholeAndLeavesNothingBehind) {
    const ServerKind& kind = server_kinds().at(GetParam());
    Side s(kind.subsystem);
    const fs::path folder = s.remote / "f";
    fs::create_directory(folder);
    give_to_user(s.server.sshd, folder);
    s.remote_file(folder / "target", "earlier");
    ::chmod((folder / "target").c_str(), 0640);
    if (kind.locked_folder) ::chmod(folder.c_str(), 0555);
    const std::string fresh = random_bytes(3u << 20, 12);
    write_file(s.local / "new", fresh);

    auto r = s.up(s.local / "new", folder / "target");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(read_file(folder / "target"), fresh);
    EXPECT_EQ(mode_of(folder / "target"), 0640u);
    std::vector<std::string> expected{"target"};
    if (GetParam() == "RemoveRefused") {
        // Replaced all the same; the earlier file stays where it was moved aside.
        const auto aside = asides_of(folder, "target");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(folder / aside[0]), "earlier");
        expected.insert(expected.begin(), aside[0]);
    }
    EXPECT_EQ(names_in(folder), expected);

    // A new file.
    r = s.up(s.local / "new", folder / "fresh");
    if (kind.locked_folder) {
        EXPECT_EQ(r.error(), "create remote failed: Permission denied: Permission denied");
    } else {
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_EQ(read_file(folder / "fresh"), fresh);
    }
    EXPECT_TRUE(temporaries_of(folder, "target").empty() && temporaries_of(folder, "fresh").empty());
    EXPECT_EQ(recorded(s.driver), 0u);
    ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnEveryServer,
                         ::testing::Values("PosixRename", "PlainRenameRefusingAnExistingTarget", "RenameRefused", "RemoveRefused",
                                           "FolderRefusingNewFiles"),
                         [](const auto& info) { return info.param; });

TEST(FailedTransfers, AServerThatRefusesTheNewFileItsPlaceLosesNeitherFile) {
    // The relay refuses the rename of the new file into its place, and then also the earlier
    // file's way back: what is left is said, and nothing is removed.
    for (const bool back_refused : {false, true}) {
        SCOPED_TRACE(back_refused);
        Side s(relay_subsystem(back_refused ? "--no-extensions --refuse-renames 2,3" : "--no-extensions --refuse-renames 2"));
        s.remote_file(s.remote / "big.bin", "earlier");
        const std::string fresh = random_bytes(1u << 20, 13);
        write_file(s.local / "big.bin", fresh);
        auto r = s.up(s.local / "big.bin", s.remote / "big.bin");
        const auto temp = temporaries_of(s.remote, "big.bin");
        const auto aside = asides_of(s.remote, "big.bin");
        ASSERT_EQ(temp.size(), 1u);
        EXPECT_EQ(read_file(s.remote / temp[0]), fresh) << "the new content, whole";
        if (!back_refused) {
            EXPECT_EQ(r.error(), fmt::format("replace remote failed: Failure: refused by the relay; the new content is at {}",
                                             (s.remote / temp[0]).string()));
            EXPECT_EQ(read_file(s.remote / "big.bin"), "earlier");
            EXPECT_TRUE(aside.empty());
        } else {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(r.error(), fmt::format("replace remote failed: Failure: refused by the relay; the earlier file is at {} "
                                             "and the new content at {}",
                                             (s.remote / aside[0]).string(), (s.remote / temp[0]).string()));
            EXPECT_EQ(read_file(s.remote / aside[0]), "earlier");
            EXPECT_FALSE(fs::exists(s.remote / "big.bin"));
        }
        // Told to the user, so no longer ours: the next connect leaves them.
        EXPECT_EQ(recorded(s.driver), 0u);
        s.driver.connect();
        EXPECT_EQ(temporaries_of(s.remote, "big.bin"), temp);
    }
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
