// The secret stored for a saved server goes only to the host, port and user saved with it; that of
// an unsaved quick connection only to the user, host and port its id names.
#include <fmt/format.h>

#include "sshsess_support.h"
#include "support/keyring_fixture.h"

namespace ql::test {
namespace {

// The server takes a key whose passphrase only the credential store holds.
class StoredSecret : public ::testing::Test {
protected:
    SharedSshd shared;
    fs::path key = make_key(shared.keys, "locked", "ed25519", "stored-pw");
    TempProfile profile;
    std::map<std::string, std::string> env = keyring_env();
    HeadlessClient client{env};
    // The refusal of a connect that found no passphrase.
    std::string locked = fmt::format("failed to load key {}: the key is encrypted and no passphrase was given", key.string());

    std::map<std::string, std::string> keyring_env() {
        shared.sshd.authorize(read_file(key.string() + ".pub"));
        auto vars = profile.env();
        for (auto& [k, v] : shared_keyring().env()) vars[k] = v;
        return vars;
    }
    CallOutcome connect(const std::string& id, const std::string& host) {
        Json p = key_params(shared.sshd, key);
        p["host"] = host;
        p["serverId"] = id;
        return client.call("ssh_connect", {{"params", p}}, 30s);
    }
};

TEST_F(StoredSecret, FollowsTheSavedRecord) {
    const Json server = {{"name", "s"}, {"host", "127.0.0.1"}, {"port", shared.sshd.port()},
                         {"user", shared.sshd.user()}, {"auth", "key"}, {"keyRef", key.string()}};
    auto saved = client.call("save_server", {{"server", server}});
    ASSERT_TRUE(saved.ok) << saved.error();
    const std::string id = saved.value["id"];
    ASSERT_TRUE(client.call("set_secret", {{"serverId", id}, {"secret", "stored-pw"}}).ok);

    auto same = connect(id, "127.0.0.1");
    ASSERT_TRUE(same.ok) << same.error();
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", same.value}}).ok);

    // Another host text (it reaches the same address) gets no secret.
    EXPECT_EQ(connect(id, "127.0.0.01").error(), locked);

    // The record was edited to another host: the old host no longer gets its secret either.
    Json moved = server;
    moved["id"] = id;
    moved["host"] = "127.0.0.01";
    ASSERT_TRUE(client.call("save_server", {{"server", moved}}).ok);
    EXPECT_EQ(connect(id, "127.0.0.1").error(), locked);
    auto follows = connect(id, "127.0.0.01");
    EXPECT_TRUE(follows.ok) << follows.error();
}

TEST_F(StoredSecret, QuickConnectIdNamesItsTarget) {
    const std::string user = shared.sshd.user();
    const int port = shared.sshd.port();
    auto stored = [&](const std::string& id) {
        EXPECT_TRUE(client.call("set_secret", {{"serverId", id}, {"secret", "stored-pw"}}).ok);
        return id;
    };
    auto same = connect(stored(fmt::format("adhoc-1-{}@127.0.0.1:{}", user, port)), "127.0.0.1");
    ASSERT_TRUE(same.ok) << same.error();
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", same.value}}).ok);

    // Ids that name another target, or are not a quick connection's, give the call no secret.
    for (const std::string& id : {fmt::format("adhoc-2-{}@127.0.0.1:{}", user, port), fmt::format("adhoc-3-root@127.0.0.01:{}", port),
                                  fmt::format("adhoc-4-{}@127.0.0.01:{}", user, port + 1), fmt::format("adhoc--{}@127.0.0.01:{}", user, port),
                                  fmt::format("other-5-{}@127.0.0.01:{}", user, port)})
        EXPECT_EQ(connect(stored(id), "127.0.0.01").error(), locked) << id;
}

// No credential store to reach (the session bus is not there): a saved server whose key has no
// passphrase connects, for a terminal and for an SFTP window; one whose key has a passphrase
// fails with the store's reason, as before.
TEST(NoKeyring, AKeyWithoutAPassphraseConnects) {
    SharedSshd shared;
    const fs::path locked = make_key(shared.keys, "locked", "ed25519", "stored-pw");
    shared.sshd.authorize(read_file(locked.string() + ".pub"));
    TempProfile profile;
    auto env = profile.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (profile.root() / "no-bus").string();
    HeadlessClient client{env};
    const auto save = [&](const fs::path& key) {
        const Json server = {{"name", key.filename().string()}, {"host", "127.0.0.1"}, {"port", shared.sshd.port()},
                             {"user", shared.sshd.user()}, {"auth", "key"}, {"keyRef", key.string()}};
        auto saved = client.call("save_server", {{"server", server}});
        EXPECT_TRUE(saved.ok) << saved.error();
        return saved.ok ? saved.value["id"].get<std::string>() : std::string();
    };
    const auto terminal = [&](const std::string& id, const fs::path& key) {
        Json p = key_params(shared.sshd, key);
        p["serverId"] = id;
        return client.call("ssh_connect", {{"params", p}}, 30s);
    };

    const std::string plain = save(shared.key);
    auto term = terminal(plain, shared.key);
    EXPECT_TRUE(term.ok) << term.error();
    auto sftp = client.call("sftp_connect", {{"serverId", plain}}, 30s);
    EXPECT_TRUE(sftp.ok) << sftp.error();

    const std::string with_passphrase = save(locked);
    const std::string refused = terminal(with_passphrase, locked).error();
    EXPECT_TRUE(refused.starts_with("keyring get: ")) << refused;
    EXPECT_EQ(client.call("sftp_connect", {{"serverId", with_passphrase}}, 30s).error(), refused);
}

} // namespace
} // namespace ql::test
