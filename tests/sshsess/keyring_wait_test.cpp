// A keyring that does not answer holds only what needs it: a saved server whose key has no
// passphrase connects while a keyring call sent before it still waits; one whose key has a
// passphrase waits for its turn behind that call, and connects once the keyring answers.
#include "sshsess_support.h"
#include "support/keyring_fixture.h"

namespace ql::test {
namespace {

TEST(KeyringThatHangs, OnlyAConnectThatNeedsItWaits) {
    SharedSshd shared;
    const fs::path locked = make_key(shared.keys, "locked", "ed25519", "stored-pw");
    shared.sshd.authorize(read_file(locked.string() + ".pub"));
    KeyringFixture keyring;
    TempProfile profile;
    auto env = profile.env();
    for (auto& [k, v] : keyring.env()) env[k] = v;
    // Long enough that nothing here ends by its limit.
    HeadlessClient client(env, {"--limit", "keyring_call=600000"});

    const auto save = [&](const fs::path& key) {
        const Json server = {{"name", key.filename().string()}, {"host", "127.0.0.1"}, {"port", shared.sshd.port()},
                             {"user", shared.sshd.user()}, {"auth", "key"}, {"keyRef", key.string()}};
        auto saved = client.call("save_server", {{"server", server}});
        EXPECT_TRUE(saved.ok) << saved.error();
        return saved.ok ? saved.value["id"].get<std::string>() : std::string();
    };
    const auto connect_params = [&](const std::string& id, const fs::path& key) {
        Json p = key_params(shared.sshd, key);
        p["serverId"] = id;
        return Json{{"params", p}};
    };
    const std::string plain = save(shared.key);
    const std::string with_passphrase = save(locked);
    ASSERT_TRUE(client.call("set_secret", {{"serverId", with_passphrase}, {"secret", "stored-pw"}}).ok);

    keyring.pause();
    const long held = client.send("has_secret", {{"serverId", plain}});
    const long waiting = client.send("ssh_connect", connect_params(with_passphrase, locked));
    auto connected = client.call("ssh_connect", connect_params(plain, shared.key), 60s);
    ASSERT_TRUE(connected.ok) << connected.error();
    EXPECT_FALSE(client.wait_reply(held, 0ms)) << "the keyring call still waits";
    EXPECT_FALSE(client.wait_reply(waiting, 0ms)) << "the connect that needs the keyring waits behind it";

    keyring.resume();
    auto answered = client.wait_reply(held, 30s);
    ASSERT_TRUE(answered && answered->ok) << (answered ? answered->error() : "no answer");
    EXPECT_EQ(answered->value, false);
    auto second = client.wait_reply(waiting, 60s);
    ASSERT_TRUE(second && second->ok) << (second ? second->error() : "no answer");
}

} // namespace
} // namespace ql::test
