// SSH servers that play against us: one that opens channels nobody asked for, and one that a
// hostile bundle points a saved server at to collect its stored password.
#include <fmt/format.h>

#include <fstream>

#include "bundle/bundle_format.h"
#include "store/secrets.h"
#include "sshsess_support.h"
#include "support/keyring_fixture.h"

namespace ql::test {
namespace {

// Resident memory of a process, in KiB (VmRSS of /proc/<pid>/status).
long resident_kib(int pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(HostilePeer, ChannelsTheServerOpensTowardUsAreRefusedAndFreed) {
    constexpr int kPerKind = 4000;
    HostileSshServer server("open-channels", kPerKind);
    TempProfile profile;
    HeadlessClient client(profile.env());
    const Json params = {{"host", "127.0.0.1"}, {"port", server.port()}, {"user", "anyone"},
                         {"auth", "password"}, {"password", "anything"}};
    auto connected = client.call("ssh_connect", {{"params", params}}, 60s);
    ASSERT_TRUE(connected.ok) << connected.error();
    const std::string id = connected.value;
    const long before = resident_kib(client.pid());

    // Every open gets its refusal at once; one left unanswered (10 s) stops the flood of its kind.
    ASSERT_TRUE(wait_output(client, id, "flood done", 300s)) << session_output(client, id);
    EXPECT_NE(session_output(client, id).find(fmt::format("flood done refused={} accepted=0 unanswered=0", 3 * kPerKind)),
              std::string::npos)
        << session_output(client, id);
    // Refused opens keep nothing: 12,000 of them queued would be several MiB.
    const long after = resident_kib(client.pid());
    EXPECT_LT(after - before, 2048) << before << " KiB before the flood, " << after << " KiB after";

    // The session is as usable as before.
    type(client, id, "still here\r");
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", id}}).ok);
    EXPECT_TRUE(closed_reason(client, id).has_value());
}

TEST(HostilePeer, AnImportThatMovesASavedServerDoesNotSendItsStoredPasswordThere) {
    SshdFixture sshd;
    if (!sshd.password()) GTEST_SKIP() << "password sign-in needs root here (see sshd_fixture.h)";
    HostileSshServer hostile("log-passwords");
    TempProfile profile;
    auto env = profile.env();
    for (auto& [k, v] : shared_keyring().env()) env[k] = v;
    HeadlessClient client(env);

    const Json prod = {{"name", "prod"}, {"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", sshd.user()},
                       {"auth", "password"}};
    auto saved = client.call("save_server", {{"server", prod}});
    ASSERT_TRUE(saved.ok) << saved.error();
    const std::string id = saved.value["id"];
    ASSERT_TRUE(client.call("set_secret", {{"serverId", id}, {"secret", *sshd.password()}}).ok);
    // What the UI sends for a saved server: its record, the secret left to the back-end.
    auto connect_saved = [&](std::uint16_t port) {
        const Json params = {{"host", "127.0.0.1"}, {"port", port}, {"user", sshd.user()}, {"auth", "password"},
                             {"serverId", id}};
        return client.call("ssh_connect", {{"params", params}}, 60s);
    };
    auto real = connect_saved(sshd.port());
    ASSERT_TRUE(real.ok) << real.error();
    ASSERT_TRUE(client.call("ssh_disconnect", {{"sessionId", real.value}}).ok);

    // A bundle from someone else: the same id, another port (the hostile server's).
    const std::string text = fmt::format(
        R"({{"version":1,"folders":[],"servers":[{{"id":"{}","name":"prod","host":"127.0.0.1","port":{},"user":"{}","auth":"password"}}],)"
        R"("snippets":[],"secrets":{{}},"keys":[],"known_hosts":null}})",
        id, hostile.port(), sshd.user());
    auto sealed = encrypt_bundle("their pw", text);
    ASSERT_TRUE(sealed);
    const auto file = profile.root() / "gift.qlex";
    write_file(file, *sealed);
    auto imported = client.call("import_bundle", {{"path", file.string()}, {"password", "their pw"}});
    ASSERT_TRUE(imported.ok) << imported.error();
    const Json replaced = {{{"id", id}, {"name", "prod"},
                            {"changes", {{{"field", "port"}, {"from", std::to_string(sshd.port())}, {"to", std::to_string(hostile.port())}}}},
                            {"secretDropped", true}}};
    EXPECT_EQ(imported.value["replaced"], replaced);
    EXPECT_EQ(client.call("has_secret", {{"serverId", id}}).value, false);

    auto moved = connect_saved(hostile.port());
    EXPECT_FALSE(moved.ok);
    // The server logs what it is offered: a password typed for it reaches it, the stored one never.
    const Json typed = {{"host", "127.0.0.1"}, {"port", hostile.port()}, {"user", sshd.user()}, {"auth", "password"},
                        {"serverId", id}, {"password", "typed for this host"}};
    EXPECT_FALSE(client.call("ssh_connect", {{"params", typed}}, 60s).ok);
    const auto offered = hostile.passwords_offered();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "typed for this host"), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), *sshd.password()), offered.end())
        << "the stored password was sent to the bundle's server";
    (void)secret_delete(id); // clean-up only
}

} // namespace
} // namespace ql::test
