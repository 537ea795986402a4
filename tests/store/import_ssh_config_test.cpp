/*
 * Writes an OpenSSH client configuration into a temporary home, runs import_ssh_config, and reads
 * the outcome back with load_config or straight from servers.toml. The reply to the import is the
 * number of servers added, so tests check both that number and the saved records. The user name
 * given to a server without a User line comes from the environment, which is why the variables are
 * set before the process starts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/headless_fixture.h"
#include "store/scoped_env.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::StoreHeadless;
using test::write_file;

// One expected server. A keyRef that starts with HOME stands for a path in the temporary home,
// which is known only at run time.
struct Imported {
    std::string name, host;
    int port;
    std::string user, auth;
    Json keyRef; // null when absent
};

class ImportSshConfig : public testing::Test {
protected:
    fs::path client_config() const { return h.profile.home() / ".ssh" / "config"; }
    std::string home() const { return h.profile.home().string(); }
    // Reads through the program and not from the file, so the records are seen as a client would
    // get them.
    Json servers() {
        auto r = h.call("load_config");
        EXPECT_TRUE(r.ok) << r.error();
        return r.value["servers"];
    }
    // Must stay above h: members are built in order, and the variables have to be in place when h
    // starts its process. Both are set to different names, and the expected user alice shows that
    // USERNAME goes before USER.
    ScopedEnv env{std::map<std::string, std::optional<std::string>>{{"USERNAME", "alice"}, {"USER", "bob"}}};
    StoreHeadless h;
};

// In the typical file, "Host *" gives no server and its User does not reach the others: bastion
// still gets alice. A Host line gives one server, named after its first word that is no pattern,
// so "*.corp db" gives db. The indented Match line does not end the section, since the "+2200"
// after it still becomes db's port 2200. A section without IdentityFile gets auth "agent", and one
// without HostName uses its name as host.
TEST_F(ImportSshConfig, RealisticFilesGiveExactlyTheseServers) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Imported> servers;
    };
    // In the CRLF case, 70000, -1 and "ssh" are no valid port and give 22, while 0 is kept. An
    // identityfile line without a value still selects auth "key", with an empty keyRef. Only "~/"
    // is expanded, so "~\\keys\\g" stays as written, and so does a relative path.
    // "HostName=ignored" is not taken as a HostName, so delta keeps its own name as host. Keywords
    // match in any letter case.
    const std::vector<Case> cases = {
        {"a typical file",
         "# managed by hand\n"
         "Include config.d/*\n"
         "AddKeysToAgent yes\n"
         "\n"
         "Host *\n"
         "  ServerAliveInterval 60\n"
         "  User everyone\n"
         "\n"
         "Host web web.example.com\n"
         "  HostName 203.0.113.10\n"
         "  User deploy\n"
         "  Port 2222\n"
         "  IdentityFile ~/.ssh/id_ed25519\n"
         "\n"
         "Host *.corp db\n"
         "  HostName db.corp.example\n"
         "  IdentityFile \"~/.ssh/my key\"\n"
         "  Match user root\n"
         "  Port +2200\n"
         "\n"
         "Host bastion\n"
         "  ProxyJump none\n",
         {{"web", "203.0.113.10", 2222, "deploy", "key", "HOME/.ssh/id_ed25519"},
          {"db", "db.corp.example", 2200, "alice", "key", "HOME/.ssh/my key"},
          {"bastion", "bastion", 22, "alice", "agent", nullptr}}},
        {"CRLF, tabs, odd ports and key paths",
         "Host\talpha\r\n\tHOSTNAME\t10.0.0.1\r\n\tPort\t70000\r\n\tIdentityFile\t/etc/keys/a\r\n"
         "Host beta\r\n  port -1\r\n  identityfile\r\n"
         "Host gamma\r\n  Port 0\r\n  IdentityFile ~\\keys\\g\r\n"
         "Host delta\r\n  Port ssh\r\n  HostName=ignored\r\n  IdentityFile keys/relative\r\n",
         {{"alpha", "10.0.0.1", 22, "alice", "key", "/etc/keys/a"},
          {"beta", "beta", 22, "alice", "key", ""},
          {"gamma", "gamma", 0, "alice", "key", "~\\keys\\g"},
          {"delta", "delta", 22, "alice", "key", "keys/relative"}}},
        {"wildcards only", "Host *\n  HostName h\n  User u\n  Port 2\nHost ?x *.y\n", {}},
        {"two sections of one new name", "Host twin\n  User a\nHost twin\n  User b\n",
         {{"twin", "twin", 22, "a", "agent", nullptr}, {"twin", "twin", 22, "b", "agent", nullptr}}},
    };
    for (const auto& c : cases) {
        // Servers saved by the case before would add to the list and could make names count as
        // already present.
        fs::remove(h.config_file());
        write_file(client_config(), c.text);
        auto r = h.call("import_ssh_config");
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error();
        EXPECT_EQ(r.value, c.servers.size()) << c.what;
        // An import that adds nothing must not create servers.toml, so there is nothing to load
        // either.
        if (c.servers.empty()) {
            EXPECT_FALSE(fs::exists(h.config_file())) << c.what;
            continue;
        }
        const Json got = servers();
        ASSERT_EQ(got.size(), c.servers.size()) << c.what;
        std::set<std::string> ids;
        // Compared by position: the saved order is the order of the Host lines.
        for (std::size_t i = 0; i < c.servers.size(); ++i) {
            const auto& want = c.servers[i];
            const Json& s = got[i];
            // A null keyRef has to stay null, so only strings get the home folder put in.
            Json key = want.keyRef;
            if (key.is_string()) key = std::regex_replace(key.get<std::string>(), std::regex("^HOME"), home());
            EXPECT_EQ(s["name"], want.name) << c.what;
            EXPECT_EQ(s["host"], want.host) << c.what << " " << want.name;
            EXPECT_EQ(s["port"], want.port) << c.what << " " << want.name;
            EXPECT_EQ(s["user"], want.user) << c.what << " " << want.name;
            EXPECT_EQ(s["auth"], want.auth) << c.what << " " << want.name;
            EXPECT_EQ(s["keyRef"], key) << c.what << " " << want.name;
            // The fixed values of every imported server.
            EXPECT_TRUE(std::regex_match(s["id"].get<std::string>(),
                                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
            // A repeated id leaves the set smaller than the list. The two servers named twin
            // depend on this: they share a name but need separate ids.
            ids.insert(s["id"]);
            EXPECT_EQ(s["kind"], "ssh");
            EXPECT_EQ(s["folder"], "SSH config");
            EXPECT_EQ(s["term"], "xterm-256color");
            EXPECT_EQ(s["applyQuorPreset"], true);
            EXPECT_EQ(s["forwards"], Json::array());
            EXPECT_EQ(s["tags"], Json::array());
            for (auto k : {"path", "jump", "startup", "cwd", "color"}) EXPECT_EQ(s[k], nullptr) << k;
        }
        EXPECT_EQ(ids.size(), c.servers.size()) << c.what;
    }
}

TEST_F(ImportSshConfig, SavedNamesAreSkippedAndASecondRunAddsNothing) {
    // A local server takes the name "web" first, which shows that the name alone decides what is
    // skipped, whatever the kind.
    ASSERT_TRUE(h.call("save_server", {{"server", {{"name", "web"}, {"kind", "local"}, {"path", "/srv"}}}}).ok);
    ASSERT_TRUE(h.call("save_folders", {{"folders", {"Work"}}}).ok);
    write_file(client_config(), "Host web\n  HostName w\nHost Web\nHost api\n");
    // "web" is skipped, "Web" differs in case and counts as new, and so does "api": 2 added,
    // placed after the saved one.
    EXPECT_EQ(h.call("import_ssh_config").value, 2);
    Json s = servers();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]["kind"], "local");
    EXPECT_EQ(s[1]["name"], "Web");
    EXPECT_EQ(s[2]["name"], "api");
    const std::string before = read_file(h.config_file());
    // Now all three names are saved, so the second run adds 0 and leaves the file byte for byte
    // the same.
    EXPECT_EQ(h.call("import_ssh_config").value, 0);
    EXPECT_EQ(read_file(h.config_file()), before);
    // The imported servers carry the folder "SSH config", yet the saved folder list still holds
    // only Work.
    EXPECT_EQ(h.call("load_config").value["folders"], Json::parse(R"([{"name":"Work"}])"));
}

TEST_F(ImportSshConfig, MissingUnreadableAndBrokenFiles) {
    // No client configuration: 0, and servers.toml is neither read nor created.
    fs::create_directories(h.config_folder());
    // Text that is not TOML acts as a tripwire: reading it would turn the reply into a parse
    // error.
    write_file(h.config_file(), "not toml [");
    EXPECT_EQ(h.call("import_ssh_config").value, 0);
    EXPECT_EQ(read_file(h.config_file()), "not toml [");

    // With a host to import, servers.toml has to be read, so the tripwire goes off; the broken
    // text must survive for the user to repair.
    write_file(client_config(), "Host a\n");
    EXPECT_EQ(h.call("import_ssh_config").error().rfind("parse " + h.config_file().string() + ": ", 0), 0u);
    EXPECT_EQ(read_file(h.config_file()), "not toml [");
    fs::remove(h.config_file());

    // 0xe9 announces a three-byte UTF-8 sequence, but a line feed follows, so the text is invalid.
    write_file(client_config(), "Host caf\xe9\n");
    EXPECT_EQ(h.call("import_ssh_config").error(), "read config: stream did not contain valid UTF-8");
    fs::remove(client_config());
    fs::create_directories(client_config());
    EXPECT_EQ(h.call("import_ssh_config").error(), "read config: Is a directory (os error 21)");
    // The file was removed above, and neither failed import may have made a new one.
    EXPECT_FALSE(fs::exists(h.config_file()));
}

TEST(ImportSshConfigUser, FallsBackToUserThenRoot) {
    for (auto [user, expected] : {std::pair<std::optional<std::string>, std::string>{"bob", "bob"}, {std::nullopt, "root"}}) {
        // USERNAME is absent in both rounds, so USER decides, and without it the name is root. The
        // variables are set before h is built, as its process reads them.
        ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"USERNAME", std::nullopt}, {"USER", user}});
        StoreHeadless h;
        write_file(h.profile.home() / ".ssh" / "config", "Host x\n");
        ASSERT_EQ(h.call("import_ssh_config").value, 1);
        EXPECT_EQ(h.call("load_config").value["servers"][0]["user"], expected);
    }
}

} // namespace
} // namespace ql
