// A keyring that does not answer holds only what needs it: a saved server whose key has no
// passphrase connects while a keyring call sent before it still waits; one whose key has a
// passphrase waits for its turn behind that call, and connects once the keyring answers. A keyring
// daemon that restarts serves the running program's stored-password connects.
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

TEST(KeyringThatRestarts, AStoredPasswordConnectsWithoutRestartingTheProgram) {
    SshdFixture sshd;
    if (!sshd.password()) GTEST_SKIP() << "password sign-in needs root here (see sshd_fixture.h)";
    KeyringFixture keyring;
    TempProfile profile;
    auto env = profile.env();
    for (auto& [k, v] : keyring.env()) env[k] = v;
    HeadlessClient client(env);

    const auto save = [&](const std::string& name) {
        const Json server = {{"name", name}, {"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", sshd.user()},
                             {"auth", "password"}};
        auto saved = client.call("save_server", {{"server", server}});
        EXPECT_TRUE(saved.ok) << saved.error();
        return saved.ok ? saved.value["id"].get<std::string>() : std::string();
    };
    // What the UI sends for a saved server: its record, the password left to the back-end.
    const auto connect = [&](const std::string& id) {
        const Json params = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", sshd.user()}, {"auth", "password"},
                             {"serverId", id}};
        auto outcome = client.call("ssh_connect", {{"params", params}}, 60s);
        if (outcome.ok) EXPECT_TRUE(client.call("ssh_disconnect", {{"sessionId", outcome.value}}).ok);
        return outcome;
    };
    const std::string before = save("before");
    ASSERT_TRUE(client.call("set_secret", {{"serverId", before}, {"secret", *sshd.password()}}).ok);
    auto first = connect(before);
    ASSERT_TRUE(first.ok) << first.error();

    keyring.restart();
    // Stored before the restart, read by the new daemon through a connection made again.
    auto kept = connect(before);
    EXPECT_TRUE(kept.ok) << kept.error();
    // Stored after it.
    const std::string after = save("after");
    auto stored = client.call("set_secret", {{"serverId", after}, {"secret", *sshd.password()}});
    ASSERT_TRUE(stored.ok) << stored.error();
    EXPECT_EQ(client.call("has_secret", {{"serverId", after}}).value, true);
    auto fresh = connect(after);
    EXPECT_TRUE(fresh.ok) << fresh.error();
}

} // namespace
} // namespace ql::test
