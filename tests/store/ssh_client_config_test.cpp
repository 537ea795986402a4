/*
 * Checks parse_ssh_client_config, which turns the text of an ssh client config into one entry per
 * Host line, and expand_identity_file, which resolves the home prefix of a key path. Parsing is
 * tested with a table of texts and the blocks expected from each, compared field by field by
 * expect_blocks. Identity files come out of the parser as written, with "~/" still in front;
 * expansion is a separate step with its own table.
 */
#include <gtest/gtest.h>

#include "store/ssh_client_config.h"

namespace ql {
namespace {

// The fields expected of one parsed Host block.
struct Expected {
    std::string name, host_name, user;
    // nullopt means the block has no IdentityFile line; a line without a value gives an empty
    // string instead.
    std::optional<std::string> identity_file;
    std::uint16_t port = 22;
};

// Blocks are compared by position, so their order in the file matters as well as their content.
void expect_blocks(std::string_view text, const std::vector<Expected>& want, const char* what) {
    auto got = parse_ssh_client_config(text);
    // Must stop here on a mismatch, since the loop indexes got by the size of want. ASSERT leaves
    // only this function, so the remaining cases of the table still run.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << what << " #" << i;
        EXPECT_EQ(got[i].host_name, want[i].host_name) << what << " #" << i;
        EXPECT_EQ(got[i].user, want[i].user) << what << " #" << i;
        EXPECT_EQ(got[i].identity_file, want[i].identity_file) << what << " #" << i;
        EXPECT_EQ(got[i].port, want[i].port) << what << " #" << i;
    }
}

// Lines before the first Host belong to no block: in the first case "User nobody" shows up
// nowhere. A Host line with only patterns still yields a block, with an empty name, so its options
// do not spill into the block before it.
TEST(SshClientConfig, ParsesRealisticFiles) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Expected> blocks;
    };
    // Some results traced: "HostName=third" is a single word and matches no keyword, so h keeps
    // "second" from the line before. "Port 2222" followed by "Port 70000" ends at 22, because a
    // bad value resets the port rather than leaving the earlier one. In "Host *.internal db" the
    // first word has a wildcard, so db names the block. The value ""a"b"" loses both quotes at
    // each end but keeps the inner one, giving a"b.
    const std::vector<Case> cases = {
        {"global options, then a wildcard-only block, then hosts",
         "# ~/.ssh/config\n"
         "ServerAliveInterval 30\n"
         "User nobody\n"
         "\n"
         "Host *\n"
         "    HostName ignored.example\n"
         "    User everyone\n"
         "    Port 2200\n"
         "\n"
         "Host web web.example.com\n"
         "    HostName 203.0.113.7\n"
         "    User deploy\n"
         "    Port 2222\n"
         "    IdentityFile ~/.ssh/id_ed25519\n",
         {{"", "ignored.example", "everyone", std::nullopt, 2200},
          {"web", "203.0.113.7", "deploy", "~/.ssh/id_ed25519", 2222}}},
        {"first word without a pattern names the block; ! is ordinary",
         "Host *.internal db\nHost !bastion jump\nHost a?c *\n",
         {{"db", "", "", std::nullopt, 22}, {"!bastion", "", "", std::nullopt, 22}, {"", "", "", std::nullopt, 22}}},
        {"keywords ignore case; later lines win; = joined to a keyword is not a separator",
         "host h\nHOSTNAME first\nhostname second\nHostName=third\nuSeR u1\nUser u2\n",
         {{"h", "second", "u2", std::nullopt, 22}}},
        {"= between spaces starts the value; # after a value stays",
         "Host h\nHostName = x.example\nUser me # not a comment\n",
         {{"h", "= x.example", "me # not a comment", std::nullopt, 22}}},
        {"quotes are stripped at both ends only, spaces inside stay",
         "Host q\nIdentityFile \"~/My Keys/id rsa\"\nUser \"\"a\"b\"\"\nHostName \" spaced \"\n",
         {{"q", " spaced ", "a\"b", "~/My Keys/id rsa", 22}}},
        {"ports: signed, out of range, words and empty reset to 22; 0 stays",
         "Host p1\nPort +2222\nHost p2\nPort 2222\nPort 70000\nHost p3\nPort -1\nHost p4\nPort ssh\n"
         "Host p5\nPort\nHost p6\nPort 0\nHost p7\nPort \"2022\"\nHost p8\nPort ++22\n",
         {{"p1", "", "", std::nullopt, 2222},
          {"p2", "", "", std::nullopt, 22},
          {"p3", "", "", std::nullopt, 22},
          {"p4", "", "", std::nullopt, 22},
          {"p5", "", "", std::nullopt, 22},
          {"p6", "", "", std::nullopt, 0},
          {"p7", "", "", std::nullopt, 2022},
          {"p8", "", "", std::nullopt, 22}}},
        {"Match and Include neither start nor end a block",
         "Include ~/.ssh/config.d/*\nHost a\nUser one\nMatch host b\nUser two\nHostName match-applies-to-a\n",
         {{"a", "match-applies-to-a", "two", std::nullopt, 22}}},
        {"CRLF, tabs and leading blanks; an empty IdentityFile still counts",
         "Host\tcr\r\n\tHostName\t10.0.0.1\r\n  IdentityFile\r\n   # indented comment\r\n",
         {{"cr", "10.0.0.1", "", "", 22}}},
        {"a patterns-only block keeps its lines from the block before",
         "Host keep\nUser before\nHost *.x\nUser other\nIdentityFile ~/k\n",
         {{"keep", "", "before", std::nullopt, 22}, {"", "", "other", "~/k", 22}}},
        {"no-break space and ideographic space separate too",
         "Host\xC2\xA0nb\nHostName\xE3\x80\x80h.example\n",
         {{"nb", "h.example", "", std::nullopt, 22}}},
        {"empty file", "", {}},
    };
    // The case's description goes along so that a failure names its text.
    for (const auto& c : cases) expect_blocks(c.text, c.blocks, c.what);
}

TEST(SshClientConfig, ExpandsOnlyATildeSlashPrefix) {
    const std::filesystem::path home = "/home/u";
    // Only a leading "~/" is replaced. A lone "~", another user's "~other", backslashes and %
    // tokens pass through unchanged, and "~/" keeps its trailing slash.
    const std::pair<const char*, const char*> cases[] = {
        {"~/.ssh/id_rsa", "/home/u/.ssh/id_rsa"},
        {"~/", "/home/u/"},
        {"~", "~"},
        {"~\\.ssh\\id", "~\\.ssh\\id"},
        {"~other/id", "~other/id"},
        {"/etc/ssh/key", "/etc/ssh/key"},
        {"keys/id", "keys/id"},
        {"%d/.ssh/id_%r", "%d/.ssh/id_%r"},
        {"", ""},
    };
    for (auto [value, expanded] : cases) EXPECT_EQ(expand_identity_file(value, home), expanded) << value;
    // A home that already ends in a slash must not give "//id".
    EXPECT_EQ(expand_identity_file("~/id", "/"), "/id");
}

} // namespace
} // namespace ql
