// What the connections of terminals and SFTP windows leave behind through quorlane-headless:
// nothing once they end, and a host key the store could not save is told and held to.
#include <fmt/format.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "sshsess_support.h"

namespace ql::test {
namespace {

TEST(ConnectionLife, EndedTerminalsAndSftpSessionsLeaveNoSocketOrServerSession) {
    SharedSshd shared; // a server of its own: its children are this test's sessions
    TempProfile profile;
    HeadlessClient client{profile.env()};
    const Json server = {{"name", "s"}, {"host", "127.0.0.1"}, {"port", shared.sshd.port()}, {"user", shared.sshd.user()},
                         {"auth", "key"}, {"keyRef", shared.key.string()}};
    auto saved = client.call("save_server", {{"server", server}});
    ASSERT_TRUE(saved.ok) << saved.error();
    const std::string server_id = saved.value["id"];

    const auto terminal_and_sftp = [&] {
        Json params = key_params(shared.sshd, shared.key);
        params["serverId"] = server_id;
        auto terminal = client.call("ssh_connect", {{"params", params}}, 30s);
        ASSERT_TRUE(terminal.ok) << terminal.error();
        const std::string id = terminal.value;
        ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", id}}).ok);
        ASSERT_EQ(closed_reason(client, id), "disconnected");
        auto sftp = client.call("sftp_connect", {{"serverId", server_id}}, 30s);
        ASSERT_TRUE(sftp.ok) << sftp.error();
        ASSERT_TRUE(client.call("sftp_disconnect", {{"id", sftp.value["id"]}}).ok);
    };
    // One of each first: the host key is learned, and what the process makes once exists.
    terminal_and_sftp();
    ASSERT_TRUE(eventually([&] { return shared.sshd.sessions() == 0; }));
    const std::size_t before = open_sockets(client.pid());

    for (int i = 0; i < 50 && !HasFatalFailure(); ++i) terminal_and_sftp();
    EXPECT_TRUE(eventually([&] { return open_sockets(client.pid()) == before; }))
        << open_sockets(client.pid()) << " sockets, " << before << " before";
    EXPECT_TRUE(eventually([&] { return shared.sshd.sessions() == 0; })) << shared.sshd.sessions() << " server sessions";
}

// A folder nobody may write to. Root passes any permission, so for root it is a read-only tmpfs
// of its own (unmounted at the end); for others a folder without write permission.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
            cause_ = "Read-only file system (os error 30)";
        } else {
            mounted_ = ::chmod(dir_.c_str(), 0555) == 0;
            cause_ = "Permission denied (os error 13)";
        }
    }
    ~ReadOnlyFolder() {
        if (!mounted_) return;
        if (::geteuid() == 0) ::umount2(dir_.c_str(), MNT_DETACH);
        else ::chmod(dir_.c_str(), 0755);
    }
    bool ready() const { return mounted_; }
    // The system's text for a write there.
    const std::string& cause() const { return cause_; }

private:
    fs::path dir_;
    bool mounted_ = false;
    std::string cause_;
};

// known_hosts cannot be written: the connect goes on and the page is told, every time the key
// is trusted only from memory; a later connect is held to the key accepted first, until the
// user forgets it.
TEST(ConnectionLife, AHostKeyThatCouldNotBeSavedIsToldAndHeldTo) {
    SharedSshd shared;
    TempProfile profile;
    ReadOnlyFolder config(profile.config_home() / "Quorlane");
    if (!config.ready()) GTEST_SKIP() << "cannot make a read-only folder here";
    HeadlessClient client{profile.env()};
    const auto connect = [&] { return client.call("ssh_connect", {{"params", key_params(shared.sshd, shared.key)}}, 30s); };
    const auto payloads = [&](std::string_view name) {
        std::vector<Json> out;
        for (const auto& e : client.events())
            if (e["event"] == name) out.push_back(e["payload"]);
        return out;
    };
    const std::string known_hosts = (profile.config_home() / "Quorlane" / "known_hosts").string();
    const auto expect_told = [&](const CallOutcome& session, std::size_t times) {
        const auto told = payloads("ssh-host-key-unsaved");
        ASSERT_EQ(told.size(), times);
        const Json& last = told.back();
        EXPECT_EQ(last["sessionId"], session.value);
        EXPECT_EQ(last["host"], "127.0.0.1");
        EXPECT_EQ(last["port"], shared.sshd.port());
        const std::string error = last["error"];
        EXPECT_TRUE(error.starts_with("write " + known_hosts) && error.ends_with(config.cause())) << error;
        // The page's text: sessionId, host, port, error, in that order.
        EXPECT_EQ(last.dump(), fmt::format(R"({{"sessionId":{},"host":"127.0.0.1","port":{},"error":{}}})",
                                           Json(session.value).dump(), shared.sshd.port(), Json(error).dump()));
    };

    auto first = connect();
    ASSERT_TRUE(first.ok) << first.error();
    EXPECT_EQ(payloads("ssh-first-key").size(), 1u);
    expect_told(first, 1);
    EXPECT_FALSE(fs::exists(known_hosts));

    auto again = connect();
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(payloads("ssh-first-key").size(), 1u) << "the key is not new to this run";
    expect_told(again, 2);

    // Another key under the same host and port is refused, as if the first had been saved.
    shared.sshd.regenerate_host_keys();
    const std::string changed = connect().error();
    const std::string tag = fmt::format("HOST_KEY_CHANGED:127.0.0.1:{}:ssh-ed25519 ", shared.sshd.port());
    ASSERT_TRUE(changed.starts_with(tag)) << changed;
    const std::string offered = changed.substr(tag.size());
    EXPECT_NE(offered, payloads("ssh-first-key").front()["fingerprint"]);

    // Forgetting the host drops the held key even though the file cannot be rewritten.
    auto forgot = client.call("forget_host_key", {{"host", "127.0.0.1"}, {"port", shared.sshd.port()}});
    EXPECT_FALSE(forgot.ok);
    auto relearned = connect();
    ASSERT_TRUE(relearned.ok) << relearned.error();
    ASSERT_EQ(payloads("ssh-first-key").size(), 2u);
    EXPECT_EQ(payloads("ssh-first-key").back()["fingerprint"], offered);
    expect_told(relearned, 3);
}

} // namespace
} // namespace ql::test
