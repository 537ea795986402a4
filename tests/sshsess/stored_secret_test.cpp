// The secret stored for a saved server goes only to the host, port and user saved with it.
#include <fmt/format.h>

#include "sshsess_support.h"
#include "support/keyring_fixture.h"

namespace ql::test {
namespace {

TEST(StoredSecret, FollowsTheSavedRecord) {
    SharedSshd shared;
    const fs::path key = make_key(shared.keys, "locked", "ed25519", "stored-pw");
    shared.sshd.authorize(read_file(key.string() + ".pub"));
    TempProfile profile;
    auto env = profile.env();
    for (auto& [k, v] : shared_keyring().env()) env[k] = v;
    HeadlessClient client(env);

    const Json server = {{"name", "s"}, {"host", "127.0.0.1"}, {"port", shared.sshd.port()},
                         {"user", shared.sshd.user()}, {"auth", "key"}, {"keyRef", key.string()}};
    auto saved = client.call("save_server", {{"server", server}});
    ASSERT_TRUE(saved.ok) << saved.error();
    const std::string id = saved.value["id"];
    ASSERT_TRUE(client.call("set_secret", {{"serverId", id}, {"secret", "stored-pw"}}).ok);

    auto connect = [&](const std::string& host) {
        Json p = key_params(shared.sshd, key);
        p["host"] = host;
        p["serverId"] = id;
        return client.call("ssh_connect", {{"params", p}}, 30s);
    };
    auto same = connect("127.0.0.1");
    ASSERT_TRUE(same.ok) << same.error();
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", same.value}}).ok);

    // Another host text (it reaches the same address) gets no secret.
    const std::string locked = fmt::format("failed to load key {}: the key is encrypted and no passphrase was given", key.string());
    EXPECT_EQ(connect("127.0.0.01").error(), locked);

    // The record was edited to another host: the old host no longer gets its secret either.
    Json moved = server;
    moved["id"] = id;
    moved["host"] = "127.0.0.01";
    ASSERT_TRUE(client.call("save_server", {{"server", moved}}).ok);
    EXPECT_EQ(connect("127.0.0.1").error(), locked);
    auto follows = connect("127.0.0.01");
    EXPECT_TRUE(follows.ok) << follows.error();
}

} // namespace
} // namespace ql::test
