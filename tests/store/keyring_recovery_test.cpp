// A keyring daemon that goes away and comes back, or stops answering, under a running
// quorlane-headless: each with a daemon and a bus of its own, so nothing else sees it.
#include <gtest/gtest.h>

#include "support/headless_client.h"
#include "support/keyring_fixture.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

using Env = std::map<std::string, std::string>;

// The keyring's variables are laid over the profile's, so the client talks to the daemon passed
// in.
Env env_with(const TempProfile& profile, const KeyringFixture& keyring) {
    Env env = profile.env();
    for (auto& [k, v] : keyring.env()) env[k] = v;
    return env;
}

TEST(KeyringRecovery, ARestartedDaemonServesTheRunningProgram) {
    // Built before the client and so destroyed after it: the daemon is still there while the
    // client shuts down.
    KeyringFixture keyring;
    TempProfile profile;
    HeadlessClient client(env_with(profile, keyring));
    // These calls make the client use the daemon once before the restart, so the later ones start
    // from a connection that has gone stale.
    ASSERT_TRUE(client.call("set_secret", {{"serverId", "before"}, {"secret", "one"}}).ok);
    ASSERT_EQ(client.call("has_secret", {{"serverId", "before"}}).value, true);

    keyring.restart();
    // The first call after the restart has to succeed by itself; the test makes no second attempt.
    auto stored = client.call("set_secret", {{"serverId", "after"}, {"secret", "two"}});
    ASSERT_TRUE(stored.ok) << stored.error();
    auto read = client.call("has_secret", {{"serverId", "before"}});
    ASSERT_TRUE(read.ok) << read.error();
    EXPECT_EQ(read.value, true) << "kept by the keyring file across the restart";
    EXPECT_EQ(client.call("has_secret", {{"serverId", "after"}}).value, true);
    // An unknown id is a plain false and not an error, which also shows that the true answers
    // above mean something.
    EXPECT_EQ(client.call("has_secret", {{"serverId", "never"}}).value, false);
}

TEST(KeyringRecovery, ACallToAStoppedDaemonEndsAtItsLimitWithAClearText) {
    KeyringFixture keyring;
    TempProfile profile;
    // The limit is in milliseconds: 2000 here is the "2 s" in the error text below.
    HeadlessClient client(env_with(profile, keyring), {"--limit", "keyring_call=2000"});
    ASSERT_TRUE(client.call("set_secret", {{"serverId", "s"}, {"secret", "x"}}).ok);

    // A paused daemon still exists but doesn't answer, so only the time limit can end these calls.
    keyring.pause();
    const std::string cause = "Couldn't access platform secure storage: the Secret Service did not answer within 2 s";
    EXPECT_EQ(client.call("has_secret", {{"serverId", "s"}}).error(), "keyring get: " + cause);
    EXPECT_EQ(client.call("set_secret", {{"serverId", "s"}, {"secret", "y"}}).error(), "keyring set: " + cause);
    // Copying reads the source first, so it fails at the get and is labelled that way.
    EXPECT_EQ(client.call("copy_secret", {{"fromId", "s"}, {"toId", "t"}}).error(), "keyring get: " + cause);

    keyring.resume();
    // The same client must work again after three calls that ran into the limit.
    auto back = client.call("has_secret", {{"serverId", "s"}});
    ASSERT_TRUE(back.ok) << back.error();
    EXPECT_EQ(back.value, true);
}

} // namespace
} // namespace ql::test
