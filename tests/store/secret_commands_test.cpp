/*
 * Drives the commands set_secret, has_secret and copy_secret through a headless driver process and
 * checks both the replies and the exact error texts. The first test also reads the keyring from
 * the test process with secret_get, which shows that the driver's writes really reached it. The
 * others cover refused arguments and a session bus that cannot be reached.
 */
#include <gtest/gtest.h>

#include "store/headless_fixture.h"
#include "store/secrets.h"

namespace ql {
namespace {

using test::StoreHeadless;

TEST(SecretCommands, SetHasAndCopyThroughTheKeyring) {
    StoreHeadless h;
    const std::string a = "a0000000-0000-4000-8000-00000000000a", b = "b0000000-0000-4000-8000-00000000000b",
                      c = "c0000000-0000-4000-8000-00000000000c";
    EXPECT_EQ(h.call("has_secret", {{"serverId", a}}).value, false);

    // The empty secret counts as stored.
    ASSERT_TRUE(h.call("set_secret", {{"serverId", a}, {"secret", ""}}).ok);
    EXPECT_EQ(h.call("has_secret", {{"serverId", a}}).value, true);

    // Setting again replaces the empty secret from above. The four-byte character shows that text
    // outside ASCII survives the command and the copy.
    ASSERT_TRUE(h.call("set_secret", {{"serverId", a}, {"secret", "s3cret \xF0\x9F\x94\x91"}}).ok);
    ASSERT_TRUE(h.call("set_secret", {{"serverId", b}, {"secret", "keep"}}).ok);

    // From an id without a secret: nothing happens to the target.
    auto r = h.call("copy_secret", {{"fromId", c}, {"toId", b}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(h.call("has_secret", {{"serverId", c}}).value, false);

    ASSERT_TRUE(h.call("copy_secret", {{"fromId", a}, {"toId", c}}).ok);
    // Copying an id onto itself must leave its secret in place; the check for "keep" below proves
    // it.
    ASSERT_TRUE(h.call("copy_secret", {{"fromId", b}, {"toId", b}}).ok);
    EXPECT_EQ(h.call("has_secret", {{"serverId", c}}).value, true);

    // The copy really holds the same text: check it from this process.
    auto copied = secret_get(c);
    // Two layers: copied tells whether the keyring could be read, and the optional inside it
    // whether a secret is stored.
    ASSERT_TRUE(copied && copied->has_value());
    EXPECT_EQ((*copied)->str(), "s3cret \xF0\x9F\x94\x91");
    EXPECT_EQ((*secret_get(b))->str(), "keep");
    // The test begins by expecting no secret under a, so leftovers would break a repeat on the
    // same keyring.
    for (auto& id : {a, b, c}) (void)secret_delete(id); // clean-up only
}

TEST(SecretCommands, BadInputIsRefusedWithTheTexts) {
    StoreHeadless h;
    // 1281 ASCII characters make 1281 UTF-16 units, or 2562 bytes, two over the limit.
    EXPECT_EQ(h.call("set_secret", {{"serverId", "x"}, {"secret", std::string(1281, 'p')}}).error(),
              "keyring set: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    // The refused set must not have stored a shortened or partial secret.
    EXPECT_EQ(h.call("has_secret", {{"serverId", "x"}}).value, false);
    // An id one character over the limit is an error, not a plain "no secret".
    EXPECT_EQ(h.call("has_secret", {{"serverId", std::string(514, 'i')}}).error(),
              "keyring: Attribute 'user' is longer than platform limit of 513 chars");
    EXPECT_EQ(h.call("copy_secret", {{"fromId", "x"}}).error(),
              "invalid args `toId` for command `copy_secret`: command copy_secret missing required key toId");
    EXPECT_EQ(h.call("set_secret", {{"serverId", "x"}, {"secret", 5}}).error(),
              "invalid args `secret` for command `set_secret`: invalid type: integer `5`, expected a string");
}

TEST(SecretCommands, UnreachableKeyringIsReportedNotHidden) {
    // The bus address names a socket path that does not exist, so the driver starts but its
    // keyring calls fail.
    StoreHeadless h(test::Env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    auto r = h.call("has_secret", {{"serverId", "x"}});
    ASSERT_FALSE(r.ok);
    // Only the start of the text is compared; the detail behind it is left open.
    EXPECT_EQ(r.error().rfind("keyring get: Couldn't access platform secure storage: ", 0), 0u) << r.error();
    r = h.call("set_secret", {{"serverId", "x"}, {"secret", "s"}});
    EXPECT_EQ(r.error().rfind("keyring set: Couldn't access platform secure storage: ", 0), 0u) << r.error();
}

} // namespace
} // namespace ql
