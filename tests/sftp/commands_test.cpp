// The SFTP session and folder commands through quorlane-headless, against the real OpenSSH
// servers: a saved server signed in through the agent, the replies, the order of a listing and
// every failure text.
#include <fmt/format.h>

#include "records/dir_entry_order.h"
#include "sftp/sftp_commands.h"
#include "sftp_test_env.h"

namespace ql::test {
namespace {

// Looks the test account up in the system's user database, so the expected home comes from outside
// the code under test. An unknown account gives an empty string instead of a null dereference, and
// the comparison then fails plainly.
std::string home_of(const SshdFixture& sshd) {
    const passwd* pw = ::getpwnam(sshd.user().c_str());
    return pw ? pw->pw_dir : "";
}

// Each TEST_P below runs once per server parameter, with its own server, folder and driver. The
// order of the members matters: the folder needs the server's sshd, and the driver is built on the
// server. They go in reverse order, after the destructor's body has removed the folder.
class SftpCommands : public ::testing::TestWithParam<std::string> {
protected:
    SftpServer server{GetParam()};
    fs::path dir = user_dir(server.sshd, "sftp-cmd");
    Driver driver{server};
    ~SftpCommands() override {
        // With an error code remove_all reports a failed deletion instead of throwing, and an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_P(SftpCommands, ConnectListChangeAndDisconnect) {
    auto connected = driver.call("sftp_connect", {{"serverId", "srv"}});
    ASSERT_TRUE(connected.ok) << connected.error();
    const std::string id = connected.value["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(connected.value["home"], home_of(server.sshd));
    EXPECT_EQ(driver.client->events().size(), 0u) << "no ssh-first-key from an SFTP connect";

    // A file b, a folder A, a file a, a folder B; README and Readme differ only in case.
    const std::string d = dir.string();
    write_file(dir / "b", "bb");
    fs::create_directory(dir / "A");
    write_file(dir / "a", "");
    fs::create_directory(dir / "B");
    write_file(dir / "zebra", "");
    write_file(dir / "\xc3\x84pfel", "");
    fs::create_symlink(dir / "A", dir / "linkA");
    // Asked with a trailing slash, yet the path expected of b below has a single slash: the join
    // must not add a second one.
    auto listed = driver.call("sftp_list", {{"id", id}, {"path", d + "/"}});
    ASSERT_TRUE(listed.ok) << listed.error();
    std::vector<std::string> names;
    for (const auto& e : listed.value) names.push_back(e["name"]);
    // Folders come first, then everything else by name. The link sorts among the files, and the
    // name with a non-ASCII first letter comes after zebra because that letter lies beyond z.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a", "b", "linkA", "zebra", "\xc3\x84pfel"}));
    // Index 3 rests on the order just checked: A, B, a, then b.
    const Json& b = listed.value[3];
    EXPECT_EQ(b["path"], d + "/b");
    EXPECT_EQ(b["size"], 2);
    EXPECT_EQ(b["isDir"], false);
    EXPECT_GT(b["mtime"].get<std::uint64_t>(), 1600000000u);
    EXPECT_EQ(listed.value[0]["isDir"], true);
    EXPECT_EQ(listed.value[4]["isDir"], false) << "a link to a folder is no folder";
    auto again = driver.call("sftp_list", {{"id", id}, {"path", d}});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value, listed.value) << "with or without the trailing slash";

    EXPECT_TRUE(driver.call("sftp_mkdir", {{"id", id}, {"path", d + "/new"}}).ok);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    auto empty = driver.call("sftp_list", {{"id", id}, {"path", d + "/new"}});
    // An empty folder replies with an empty array, not null.
    EXPECT_EQ(empty.value, Json::array());
    // A failure text is made of the operation, the status and a further text. For an existing
    // folder the last part is left open, while a missing parent is checked word for word.
    EXPECT_TRUE(driver.call("sftp_mkdir", {{"id", id}, {"path", d + "/new"}}).error().starts_with("mkdir failed: Failure: "));
    EXPECT_EQ(driver.call("sftp_mkdir", {{"id", id}, {"path", d + "/x/y"}}).error(), "mkdir failed: No such file: No such file");

    // The rename also moves the file into another folder. The contents are read straight from the
    // disk, not through the session, and the second rename fails because its source has just gone.
    EXPECT_TRUE(driver.call("sftp_rename", {{"id", id}, {"from", d + "/b"}, {"to", d + "/new/b2"}}).ok);
    EXPECT_EQ(read_file(dir / "new" / "b2"), "bb");
    EXPECT_EQ(driver.call("sftp_rename", {{"id", id}, {"from", d + "/b"}, {"to", d + "/c"}}).error(),
              "rename failed: No such file: No such file");

    // The folder still holds b2, so removing it must fail and leave the file alone.
    EXPECT_TRUE(driver.call("sftp_remove", {{"id", id}, {"path", d + "/new"}, {"isDir", true}}).error().starts_with("rmdir failed: "));
    EXPECT_TRUE(fs::exists(dir / "new" / "b2")) << "never recursive";
    // The caller's isDir picks the operation, not what the path really is: the same folder now
    // fails as "remove", where it failed as "rmdir" above.
    EXPECT_TRUE(driver.call("sftp_remove", {{"id", id}, {"path", d + "/new"}, {"isDir", false}}).error().starts_with("remove failed: "));
    EXPECT_TRUE(driver.call("sftp_remove", {{"id", id}, {"path", d + "/new/b2"}, {"isDir", false}}).ok);
    EXPECT_TRUE(driver.call("sftp_remove", {{"id", id}, {"path", d + "/new"}, {"isDir", true}}).ok);
    EXPECT_FALSE(fs::exists(dir / "new"));
    // A string is not taken for a boolean. A is an empty folder, so a call that let "true" through
    // would delete it, which the next check would show.
    EXPECT_TRUE(driver.call("sftp_remove", {{"id", id}, {"path", d + "/A"}, {"isDir", "true"}}).error().starts_with("invalid args `isDir`"));
    EXPECT_TRUE(fs::exists(dir / "A"));
    EXPECT_TRUE(driver.call("sftp_list", {{"id", id}, {"path", d + "/a"}}).error().starts_with("read_dir failed: ")) << "a file";
    EXPECT_EQ(driver.call("sftp_list", {{"id", id}, {"path", d + "/gone"}}).error(), "read_dir failed: No such file: No such file");

    // A second session of the same server is independent of the first.
    const std::string other = driver.connect();
    EXPECT_NE(other, id);
    auto upper = id;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // Ids must match exactly: another case, a trailing space or an empty id finds no session.
    for (const std::string& wrong : {upper, id + " ", std::string("")})
        EXPECT_EQ(driver.call("sftp_list", {{"id", wrong}, {"path", d}}).error(), "no such sftp session");

    auto first = driver.call("sftp_disconnect", {{"id", id}});
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.value.is_null());
    // Disconnecting is repeatable: an id already closed and one that never existed both reply
    // null, just like the first call.
    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", id}}).value.is_null());
    EXPECT_TRUE(driver.call("sftp_disconnect", {{"id", "never"}}).value.is_null());
    EXPECT_EQ(driver.call("sftp_list", {{"id", id}, {"path", d}}).error(), "no such sftp session");
    EXPECT_EQ(driver.call("sftp_mkdir", {{"id", id}, {"path", d + "/z"}}).error(), "no such sftp session");
    EXPECT_EQ(driver.call("sftp_rename", {{"id", id}, {"from", d + "/a"}, {"to", d + "/z"}}).error(), "no such sftp session");
    EXPECT_EQ(driver.call("sftp_remove", {{"id", id}, {"path", d + "/a"}, {"isDir", false}}).error(), "no such sftp session");
    // The file is still under its old name, so neither the rename nor the remove took effect
    // through the closed session.
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(driver.call("sftp_list", {{"id", other}, {"path", d}}).ok) << "the other session still works";
    EXPECT_EQ(driver.call("sftp_connect", {{"serverId", "nope"}}).error(), "server not found");
}

// A folder past the size whose reply is written off the connection's loop lists just as whole
// and in the same order, folders first.
TEST_P(SftpCommands, ALargeFolderListsWholeAndInOrder) {
    const std::string id = driver.connect();
    constexpr int kFiles = 2500;
    // Four padded digits make the order of the names the order of the numbers; unpadded, f10 would
    // sort before f2. The files are written from the highest down, so creation order is not the
    // expected one.
    for (int i = kFiles - 1; i >= 0; --i) write_file(dir / fmt::format("f{:04}", i), "");
    fs::create_directory(dir / "sub");
    auto listed = driver.call("sftp_list", {{"id", id}, {"path", dir.string()}});
    ASSERT_TRUE(listed.ok) << listed.error();
    // 2500 files and the one folder make 2501 entries.
    ASSERT_EQ(listed.value.size(), std::size_t(kFiles + 1));
    EXPECT_EQ(listed.value[0]["name"], "sub");
    for (int i = 0; i < kFiles; ++i) {
        // The folder takes index 0, so file i is at i + 1: f0000 at 1 and f2499 at 2500.
        const Json& e = listed.value[std::size_t(i + 1)];
        // ASSERT stops at the first wrong entry, where EXPECT could report thousands.
        ASSERT_EQ(e["name"], fmt::format("f{:04}", i));
        ASSERT_EQ(e["path"], (dir / fmt::format("f{:04}", i)).string());
    }
}

// A name another program made that is not UTF-8 lists with the replacement character, in its
// path too, as the local listing shows it; the rest of the folder lists as ever.
TEST_P(SftpCommands, ANameThatIsNotUtf8ListsWithTheReplacementCharacter) {
    auto connected = driver.call("sftp_connect", {{"serverId", "srv"}});
    ASSERT_TRUE(connected.ok) << connected.error();
    write_file(dir / "plain", "");
    // The byte 0xff never occurs in valid UTF-8. The file is made directly on the disk, and the
    // listing must turn that one byte into the three bytes of U+FFFD.
    write_file(dir / std::string("bad\xff" "name"), "");
    auto listed = driver.call("sftp_list", {{"id", connected.value["id"]}, {"path", dir.string()}});
    ASSERT_TRUE(listed.ok) << listed.error();
    ASSERT_EQ(listed.value.size(), 2u);
    EXPECT_EQ(listed.value[0]["name"], "bad\xEF\xBF\xBDname");
    EXPECT_EQ(listed.value[0]["path"], dir.string() + "/bad\xEF\xBF\xBDname");
    EXPECT_EQ(listed.value[1]["name"], "plain");
}

// The suffix is chosen by position, so it must follow the order of the values. The values can't
// serve as names themselves, since a hyphen is not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Servers, SftpCommands, ::testing::Values(std::string("internal-sftp"), std::string(kSftpServer)),
                         [](const auto& info) { return info.index == 0 ? "internal" : "sftp_server"; });

// Each block has its own server and driver, and the driver, declared later, goes before its server
// does.
TEST(SftpCommandServers, HomeFallbackReadOnlyMissingAndStalledSubsystems) {
    {
        // The -P option makes sftp-server refuse the listed request, here the one that resolves
        // the home folder. The connect must still succeed, with "/" as home.
        SftpServer no_realpath(std::string(kSftpServer) + " -P realpath");
        Driver driver(no_realpath);
        auto r = driver.call("sftp_connect", {{"serverId", "srv"}});
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_EQ(r.value["home"], "/");
    }
    {
        // With -R the server refuses every change but still reads. The test file is therefore
        // written directly on the disk.
        SftpServer read_only(std::string(kSftpServer) + " -R");
        fs::path dir = user_dir(read_only.sshd, "sftp-ro");
        write_file(dir / "f", "x");
        Driver driver(read_only);
        const std::string id = driver.connect();
        const std::string d = dir.string();
        const std::string denied = "Permission denied: Permission denied";
        EXPECT_EQ(driver.call("sftp_mkdir", {{"id", id}, {"path", d + "/m"}}).error(), "mkdir failed: " + denied);
        EXPECT_EQ(driver.call("sftp_remove", {{"id", id}, {"path", d + "/f"}, {"isDir", false}}).error(), "remove failed: " + denied);
        EXPECT_EQ(driver.call("sftp_remove", {{"id", id}, {"path", d}, {"isDir", true}}).error(), "rmdir failed: " + denied);
        EXPECT_EQ(driver.call("sftp_rename", {{"id", id}, {"from", d + "/f"}, {"to", d + "/g"}}).error(), "rename failed: " + denied);
        // Listing still works, and the single entry fits four refused changes: no m was made, and
        // f was neither removed nor copied to a second name.
        EXPECT_EQ(driver.call("sftp_list", {{"id", id}, {"path", d}}).value.size(), 1u);
        fs::remove_all(dir);
    }
    {
        SftpServer none("");
        Driver driver(none);
        auto r = driver.call("sftp_connect", {{"serverId", "srv"}});
        EXPECT_TRUE(r.error().starts_with("sftp init failed: ")) << r.error();
    }
    {
        // sleep never answers the SFTP greeting. The lowered request limit makes the connect give
        // up long before the 30 seconds are over.
        SftpServer stalled("/bin/sleep 30");
        Driver driver(stalled, {"--limit", "sftp_request=700"});
        EXPECT_EQ(driver.call("sftp_connect", {{"serverId", "srv"}}).error(), "sftp init failed: Timeout");
    }
}

TEST(SftpPaths, JoinAndOrder) {
    // A slash is added only when the path does not already end in one, so "" gives "/notes.txt".
    // Doubled slashes are kept as they are, and a backslash does not count as a separator.
    const std::pair<std::string, std::string> joins[] = {
        {"/home/user", "/home/user/notes.txt"}, {"/home/user/", "/home/user/notes.txt"}, {"/", "/notes.txt"},
        {"", "/notes.txt"},   {".", "./notes.txt"}, {"//srv//", "//srv//notes.txt"}, {"C:\\x\\", "C:\\x\\/notes.txt"},
    };
    for (const auto& [path, joined] : joins) EXPECT_EQ(join_remote_path(path, "notes.txt"), joined) << path;

    auto entry = [](std::string name, bool dir) {
        FileEntry e;
        e.name = std::move(name);
        e.isDir = dir;
        return e;
    };
    // README and Readme, like the two Greek names, are equal once lower-cased, so the expected
    // result holds only if the sort keeps equal entries in their input order.
    std::vector<FileEntry> entries{entry("README", false), entry("b", false), entry("Zeta", true), entry("Readme", false),
                                   entry("\xc3\x84pfel", false), entry("zebra", false), entry("alpha", true),
                                   entry("\xce\x9f\xce\xa3", false), entry("\xce\xbf\xcf\x82", false)};
    sort_dir_entries(entries);
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    // Case is ignored, so alpha comes before Zeta although a capital Z has the lower code.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", "b", "README", "Readme", "zebra", "\xc3\x84pfel",
                                               "\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"}));
    // Final sigma: "ΟΣ" lower-cases to "ος", equal to the other name.
    EXPECT_EQ(unicode_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");
    // Neither of two equal names may come before the other; a comparison that said yes both ways
    // would break the sort.
    EXPECT_FALSE(compare_dir_entries(entry("README", false), entry("Readme", false)));
    EXPECT_FALSE(compare_dir_entries(entry("Readme", false), entry("README", false)));
    // A name that is the beginning of another comes first.
    EXPECT_TRUE(compare_dir_entries(entry("ab", false), entry("abc", false)));
}

} // namespace
} // namespace ql::test
