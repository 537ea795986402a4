/*
 * Checks the pure text functions behind the known_hosts handling: strings go in, lists of lines
 * come out, and no process or file is involved.
 */
#include <gtest/gtest.h>

#include "store/known_hosts_lines.h"

namespace ql {
namespace {

using Lines = std::vector<std::string>;

TEST(KnownHostsLines, SplitRules) {
    struct Case {
        std::string text;
        Lines non_blank;
        Lines all; // lines_without_host_entry with a key and prefix that match nothing
    };
    // One "\r" goes with its line feed, so "a\r\r\nb\n\n" gives "a\r", "b" and "". The last line
    // feed ends a line and starts no further one. A line of white space alone is blank, and that
    // includes the no-break and ideographic spaces given as UTF-8 bytes. Kept lines are not
    // trimmed.
    const Case cases[] = {
        {"", {}, {}},
        {"\n", {}, {""}},
        {"a\r\nb", {"a", "b"}, {"a", "b"}},
        {"a\nb\r", {"a", "b\r"}, {"a", "b\r"}},
        {"a\r\r\nb\n\n", {"a\r", "b"}, {"a\r", "b", ""}},
        {" \t \nx\n\xC2\xA0\xE3\x80\x80\n", {"x"}, {" \t ", "x", "\xC2\xA0\xE3\x80\x80"}},
        {"  h:22:ssh-ed25519 SHA256:x  \n", {"  h:22:ssh-ed25519 SHA256:x  "}, {"  h:22:ssh-ed25519 SHA256:x  "}},
        {"mid\rline\n", {"mid\rline"}, {"mid\rline"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(non_blank_lines(c.text), c.non_blank) << testing::PrintToString(c.text);
        EXPECT_EQ(lines_without_host_entry(c.text, "zz:1:k", "zz:1 "), c.all) << testing::PrintToString(c.text);
        EXPECT_EQ(split_known_hosts_lines(c.text), c.all) << testing::PrintToString(c.text);
    }
}

// The key must be followed by a space, so the "-cert" line and the last line, which ends right
// after the key, stay. The old-form prefix brings its own space. Matching starts at the first
// character, so the indented line stays too: 8 lines in, 6 out.
TEST(KnownHostsLines, DropsOnlyTheEntryAndTheOldFormLine) {
    const std::string text =
        "h:22:ssh-ed25519 SHA256:old\n"
        "h:22:ssh-ed25519-cert SHA256:longer-algorithm\n"
        "h:2222:ssh-ed25519 SHA256:other-port\n"
        "h:22:ecdsa-sha2-nistp256 SHA256:other-algorithm\n"
        "h:22 SHA256:old-form\n"
        "\n"
        "  h:22:ssh-ed25519 SHA256:indented\n"
        "h:22:ssh-ed25519\n";
    EXPECT_EQ(lines_without_host_entry(text, "h:22:ssh-ed25519", "h:22 "),
              (Lines{"h:22:ssh-ed25519-cert SHA256:longer-algorithm", "h:2222:ssh-ed25519 SHA256:other-port",
                     "h:22:ecdsa-sha2-nistp256 SHA256:other-algorithm", "", "  h:22:ssh-ed25519 SHA256:indented",
                     "h:22:ssh-ed25519"}));
}

} // namespace
} // namespace ql
