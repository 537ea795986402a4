/*
 * Checks how resolve_server_params turns a server id into connection parameters, with servers.toml
 * in a temporary profile and secrets in memory. The fixture points the environment at the profile
 * and swaps the secret store, so each test writes its config, fills store->items by server id and
 * then resolves. The cases cover which fields come from the file, which keep fixed values, when
 * the store is asked, and how errors from either source come back.
 */
#include <gtest/gtest.h>

#include "fs/config_location.h"
#include "store/resolve_server.h"
#include "store/scoped_env.h"
#include "store/secrets.h"
#include "support/memory_secret_store.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

class ResolveServer : public testing::Test {
protected:
    void SetUp() override { previous = replace_secret_store(store); }
    void TearDown() override { replace_secret_store(previous); }
    void write_config(const std::string& text) { test::write_file(config_file_path(), text); }

    test::TempProfile profile;
    // Declared after profile because its initializer reads it. Members die in reverse order, so
    // the variables are restored while the profile still exists.
    test::ScopedEnv env{profile.env()};
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<SecretStore> previous;
};

TEST_F(ResolveServer, FillsTheRecordFromTheFirstServerWithTheId) {
    EXPECT_EQ(resolve_server_params("any").error(), "server not found"); // no servers.toml at all
    write_config(R"(
[[servers]]
id = "pw"
name = "first"
host = "h1"
port = 2222
user = "u1"
auth = "password"
keyRef = "~/.ssh/id"
jump = "nowhere"
term = "vt100"
startup = "tmux"
cwd = "/srv"
applyQuorPreset = true
forwards = [{ localPort = 1, remoteHost = "x", remotePort = 2 }]

[[servers]]
id = "pw"
name = "second"
host = "h2"

[[servers]]
id = "k"
name = "key"
host = "h3"
auth = "key"

[[servers]]
id = "ag"
name = "agent"
host = "h4"
auth = "agent"

[[servers]]
id = "odd"
name = "upper"
auth = "Password"
)");
    // The ag and odd entries hold secrets that must not appear in the results below, since their
    // auth text is neither password nor key.
    store->items = {{"pw", ""}, {"k", "phrase"}, {"ag", "unused"}, {"odd", "unused"}};

    auto p = resolve_server_params("pw");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->host, "h1");
    EXPECT_EQ(p->port, 2222);
    EXPECT_EQ(p->user, "u1");
    EXPECT_EQ(p->auth, "password");
    EXPECT_EQ(p->serverId, "pw");
    EXPECT_EQ(p->password, "");   // a stored empty secret is a secret
    EXPECT_EQ(p->passphrase, std::nullopt);
    EXPECT_EQ(p->keyPath, "~/.ssh/id"); // not expanded here
    EXPECT_EQ(p->jumpServerId, "nowhere");
    // The record says vt100, tmux, /srv, a preset and one forward, yet none of them is carried
    // over: the terminal fields get fixed values and the rest stay empty.
    EXPECT_EQ(p->term, "xterm-256color");
    EXPECT_EQ(p->cols, 80u);
    EXPECT_EQ(p->rows, 24u);
    EXPECT_EQ(p->startup, std::nullopt);
    EXPECT_EQ(p->cwd, std::nullopt);
    EXPECT_FALSE(p->applyQuorPreset);
    EXPECT_TRUE(p->forwards.empty());

    p = resolve_server_params("k");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->passphrase, "phrase");
    EXPECT_EQ(p->password, std::nullopt);

    // Exact ids only.
    EXPECT_EQ(resolve_server_params("pw ").error(), "server not found");
    EXPECT_EQ(resolve_server_params("PW").error(), "server not found");

    // Agent (and any other auth text) never asks the credential store, so its failures do not count.
    store->fail = SecretStoreError{SecretStoreError::Kind::NoAccess, "down"};
    for (auto id : {"ag", "odd"}) {
        p = resolve_server_params(id);
        ASSERT_TRUE(p) << id << ": " << p.error();
        EXPECT_EQ(p->password, std::nullopt);
        EXPECT_EQ(p->passphrase, std::nullopt);
    }
    // With auth = "key" the store is asked, so the same failure that ag and odd ignored is
    // returned here.
    EXPECT_EQ(resolve_server_params("k").error(), "keyring get: Couldn't access platform secure storage: down");
    store->fail.reset();

    // With no item stored the password is nullopt, which differs from the empty string seen for
    // the stored empty secret.
    store->items.erase("pw");
    p = resolve_server_params("pw");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->password, std::nullopt);
}

TEST_F(ResolveServer, LoadFailuresPassUnchanged) {
    write_config("[[servers]]\nid = 1\n");
    auto p = resolve_server_params("1");
    ASSERT_FALSE(p);
    // rfind with position 0 tests for a prefix, leaving the parser's detail after it open. The id
    // is an integer where text is needed, and that too is reported as a parse error.
    EXPECT_EQ(p.error().rfind("parse " + config_file_path().string() + ": TOML parse error", 0), 0u) << p.error();
}

} // namespace
} // namespace ql
