// Pastes to a saved server, through quorlane-headless, against a real OpenSSH server whose SFTP
// start folder is a temporary folder of the test user.
#include <regex>

#include "../sftp/sftp_test_env.h"
#include "core/base64.h"

namespace ql::test {
namespace {

// The members depend on each other in this order: the server's options name the start folder, and
// the driver is built for the server.
struct RemotePaste : ::testing::Test {
    fs::path start = make_temp_dir("paste-start");
    // The server's usual umask: what it makes is open to others unless asked otherwise.
    SftpServer server{"internal-sftp -u 022 -d " + start.string()};
    Driver driver{server};

    RemotePaste() {
        ::chmod(start.c_str(), 0755);
        // The uploads run as the server's user, who has to be able to make ".quorlane" in here.
        give_to_user(server.sshd, start);
    }
    ~RemotePaste() override {
        // With an error code remove_all does not throw for a file it cannot remove, which matters
        // in a destructor. The server and the driver are still alive at this point, as members are
        // destroyed after the body.
        std::error_code ec;
        fs::remove_all(start, ec);
    }
    CallOutcome call(const std::string& cmd, Json args) { return driver.call(cmd, std::move(args)); }
    fs::path pastes() const { return start / ".quorlane" / "pastes"; }
};

const std::string kStamp = R"(\d{8}-\d{6}\.\d{3})";

TEST_F(RemotePaste, FilesLandUnderTheStartFolderAndTheReplyIsTheRemotePath) {
    const std::string bytes("\x89PNG\r\n\x1a\nrest", 12);
    auto r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", base64_encode(bytes)}, {"ext", "webp"}});
    ASSERT_TRUE(r.ok) << r.error();
    const std::string remote = r.value;
    EXPECT_TRUE(std::regex_match(remote, std::regex(pastes().string() + "/paste-" + kStamp + "\\.webp"))) << remote;
    // The server runs on this machine, so the remote path can be opened directly.
    EXPECT_EQ(read_file(remote), bytes);
    EXPECT_TRUE(driver.client->events().empty()) << "a paste reports no learned host key";

    // A picked file keeps its own name behind the stamp; no separator of its path survives.
    write_file(driver.profile.home() / "shots" / "my shot.png", "picked");
    r = call("upload_local_image", {{"serverId", "srv"}, {"path", (driver.profile.home() / "shots" / "my shot.png").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(std::regex_match(r.value.get<std::string>(), std::regex(pastes().string() + "/" + kStamp + "-my shot\\.png")))
        << r.value;
    EXPECT_EQ(read_file(r.value.get<std::string>()), "picked");
    // On Linux a backslash is an ordinary character, so this is one file in the home folder. The
    // reply shows that the name is still split at backslashes, which leaves only x.png and no way
    // out of the paste folder.
    write_file(driver.profile.home() / "evil\\..\\..\\x.png", "e");
    r = call("upload_local_image", {{"serverId", "srv"}, {"path", (driver.profile.home() / "evil\\..\\..\\x.png").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(fs::path(r.value.get<std::string>()).parent_path(), pastes());
    EXPECT_TRUE(r.value.get<std::string>().ends_with("-x.png")) << r.value;

    // No data: an empty file.
    r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", ""}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(fs::file_size(r.value.get<std::string>()), 0u);
}

TEST_F(RemotePaste, PastesAreTheUsersAloneAndWhatAKilledUploadLeftIsSettledFirst) {
    auto r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", base64_encode(std::string("img"))}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(mode_of(start / ".quorlane"), 0700u);
    EXPECT_EQ(mode_of(pastes()), 0700u);
    EXPECT_EQ(mode_of(r.value.get<std::string>()), 0600u);
    // The folder holds exactly the one finished file, under the name that was returned.
    EXPECT_EQ(names_in(pastes()), std::vector<std::string>{fs::path(r.value.get<std::string>()).filename().string()})
        << "its temporary is gone";

    // A temporary a killed upload left in the paste folder, written down in the record, and a
    // stranger's file of the same form that the record does not list.
    const fs::path left = pastes() / ".paste-x.png.0123456789abcdef.tmp";
    const fs::path stranger = pastes() / ".paste-y.png.0123456789abcdef.tmp";
    write_file(left, "half");
    write_file(stranger, "not ours");
    give_to_user(server.sshd, left);
    give_to_user(server.sshd, stranger);
    // The two files have names of the same form, so only this record tells them apart. The doubled
    // braces are fmt's way to write single ones. The listed size is 10 while the file holds the 4
    // bytes of "half", as after an upload that was cut short.
    write_file(driver.temporary_record(),
               fmt::format(R"({{"version":1,"entries":[{{"server":"srv","path":"{}","size":10,"owner":"ended"}}]}})", left.string()));
    write_file(driver.profile.home() / "shot.png", "shot");
    // An ordinary upload to the same server sets off the cleaning: the listed file goes, its entry
    // leaves the record, and the unlisted file is not touched.
    r = call("upload_local_image", {{"serverId", "srv"}, {"path", (driver.profile.home() / "shot.png").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(stranger), "not ours");
    EXPECT_EQ(read_file(driver.temporary_record()), R"({"version":1,"entries":[]})" "\n");
}

TEST_F(RemotePaste, AnUnsavedServerIsReachedThroughItsSessionsConnection) {
    // No saved server has this id, so the first upload fails. After ssh_connect has opened a
    // session under the same id, the same kind of call succeeds.
    const std::string id = "adhoc-1-me@127.0.0.1:22";
    EXPECT_EQ(call("upload_image_bytes", {{"serverId", id}, {"b64", "AA=="}, {"ext", "png"}}).error(), "server not found");
    const Json params{{"host", "127.0.0.1"}, {"port", server.sshd.port()}, {"user", server.sshd.user()}, {"auth", "key"},
                      {"keyPath", server.key.string()}, {"serverId", id}};
    auto session = call("ssh_connect", {{"params", params}});
    ASSERT_TRUE(session.ok) << session.error();

    auto r = call("upload_image_bytes", {{"serverId", id}, {"b64", base64_encode(std::string("img"))}, {"ext", "png"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(fs::path(r.value.get<std::string>()).parent_path(), pastes());
    EXPECT_EQ(read_file(r.value.get<std::string>()), "img");
    // The session's connection stays its own: it goes on after the paste and ends with the session.
    EXPECT_TRUE(call("ssh_send", {{"sessionId", session.value}, {"b64", base64_encode(std::string("exit\n"))}}).ok);
}

TEST_F(RemotePaste, ClearingRemovesOnlyFilesAndCountsThem) {
    auto r = call("clear_paste_images", {{"serverId", "srv"}});
    ASSERT_TRUE(r.ok) << r.error();
    // A folder that does not exist yet is a success with nothing removed, as on the local side.
    EXPECT_EQ(r.value, 0) << "no paste folder yet";

    for (const char* name : {"a.png", "b.png", "c.jpeg"}) write_file(pastes() / name, "x");
    write_file(pastes() / "sub" / "inner.png", "i");
    // The target does not exist. Unlike the local command, which leaves a broken link in place,
    // clearing on a server removes the link and counts it.
    fs::create_symlink(start / "elsewhere", pastes() / "link");
    // The test process made these, so they are handed to the server's user. Removing a file needs
    // write permission on its folder, hence the folders are in the list too.
    for (const auto& p : {start / ".quorlane", pastes(), pastes() / "sub", pastes() / "sub" / "inner.png",
                          pastes() / "a.png", pastes() / "b.png", pastes() / "c.jpeg", pastes() / "link"})
        give_to_user(server.sshd, p);

    r = call("clear_paste_images", {{"serverId", "srv"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, 4); // the three files and the link
    // One entry is expected, so the order of the listing does not matter.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(pastes())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
    EXPECT_EQ(read_file(pastes() / "sub" / "inner.png"), "i");
}

TEST_F(RemotePaste, FailuresOnTheServerSideAreReportedWithTheirStep) {
    // A plain file where the first level belongs: both creates fail silently, the open says why.
    write_file(start / ".quorlane", "not a folder");
    give_to_user(server.sshd, start / ".quorlane");
    auto r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", "AA=="}, {"ext", "png"}});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.error().starts_with("create remote failed: ")) << r.error();
    EXPECT_EQ(read_file(start / ".quorlane"), "not a folder");

    // Clearing treats a paste folder that cannot exist, beneath a plain file, like a missing one:
    // success and zero.
    r = call("clear_paste_images", {{"serverId", "srv"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, 0);

    for (const char* cmd : {"upload_image_bytes", "clear_paste_images", "upload_local_image"}) {
        // One set of arguments serves all three commands, which do not mind keys they have no use
        // for. The path names a file that can be read, because upload_local_image reads it before
        // it looks for the server.
        Json args = {{"serverId", "nobody"}, {"b64", "AA=="}, {"ext", "png"}, {"path", start / ".quorlane"}};
        EXPECT_EQ(call(cmd, args).error(), "server not found") << cmd;
    }
}

TEST_F(RemotePaste, AFullDiskKeepsNoPartialPaste) {
    // One small disk for each side, so that both the remote and the local write run out of space.
    SmallDisk remote_disk("paste-full-remote", &server.sshd);
    SmallDisk local_disk("paste-full-local");
    if (!remote_disk.mounted || !local_disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    fs::create_directories(start / ".quorlane");
    give_to_user(server.sshd, start / ".quorlane");
    // The paste folder is a link onto the small disk, so the upload goes through its usual path
    // and still fills that disk.
    fs::create_directory_symlink(remote_disk.dir, pastes());
    fs::create_directories(driver.profile.home() / ".quorlane");
    fs::create_directory_symlink(local_disk.dir, driver.profile.home() / ".quorlane" / "pastes");

    // 3 MiB, which has to be more than either disk can take.
    const std::string b64 = base64_encode(random_bytes(3u << 20, 9));
    auto r = call("upload_image_bytes", {{"serverId", "srv"}, {"b64", b64}, {"ext", "png"}});
    const std::string full = "the server refused the write (is its disk full?)";
    // The refusal may come back during a write or only when the file is flushed, so both steps are
    // accepted, with the same reason behind them.
    EXPECT_TRUE(r.error() == "write remote failed: " + full || r.error() == "flush failed: " + full) << r.error();
    // Not even a temporary file may be left, or failed pastes would go on filling the disk.
    EXPECT_EQ(names_in(remote_disk.dir), std::vector<std::string>{});
    r = call("upload_image_bytes", {{"b64", b64}, {"ext", "png"}});
    // The local side reports the system's own error; 28 is ENOSPC on Linux.
    EXPECT_EQ(r.error(), "write: No space left on device (os error 28)");
    EXPECT_EQ(names_in(local_disk.dir), std::vector<std::string>{});
}

} // namespace
} // namespace ql::test
