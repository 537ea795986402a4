/*
 * Tests secret_set, secret_get and secret_delete at two levels. The Secrets tests put a
 * MemorySecretStore in place, which can be told to fail and counts writes, to pin down the size
 * limits and error texts. The KeyringSecrets tests run the same functions on the system store
 * against a real keyring. In both, ScopedSecretStore swaps the process-wide store and puts the old
 * one back, so the swap must outlive the calls that rely on it.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "store/secrets.h"
#include "support/keyring_fixture.h"
#include "support/memory_secret_store.h"

namespace ql {
namespace {

using test::MemorySecretStore;

// Puts a store in place for one test and restores the previous one.
class ScopedSecretStore {
public:
    // replace_secret_store hands back the store it displaced, so installing the new one and
    // remembering the old one is a single step.
    explicit ScopedSecretStore(std::shared_ptr<SecretStore> store) : previous_(replace_secret_store(std::move(store))) {}
    ~ScopedSecretStore() { replace_secret_store(std::move(previous_)); }

private:
    std::shared_ptr<SecretStore> previous_;
};

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

const std::string kIdTooLong = "keyring: Attribute 'user' is longer than platform limit of 513 chars";
const std::string kSecretTooLong =
    "keyring set: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

TEST(Secrets, LimitsAreCheckedBeforeTheStoreIsAsked) {
    auto memory = std::make_shared<MemorySecretStore>();
    ScopedSecretStore scoped(memory);
    // The ids sit on either side of the limit: 513 characters pass and 514 are refused, for
    // reading as well as writing.
    const std::string id513(513, 'i'), id514(514, 'i');
    EXPECT_TRUE(secret_set(id513, "s"));
    EXPECT_EQ(secret_set(id514, "s").error(), kIdTooLong);
    EXPECT_EQ(secret_get(id514).error(), kIdTooLong);

    // 1,280 UTF-16 code units fit; a character outside the BMP counts two.
    EXPECT_TRUE(secret_set("a", std::string(1280, 'x')));
    // The limit counts UTF-16 bytes: 1280 units are 2560 bytes and fit, 1281 are 2562 and do not.
    EXPECT_EQ(secret_set("a", std::string(1281, 'x')).error(), kSecretTooLong);
    // Each key character takes two code units, so 640 of them fill the 1280 exactly and one more
    // "x" is too much.
    EXPECT_TRUE(secret_set("b", repeat("\xF0\x9F\x94\x91", 640)));
    EXPECT_EQ(secret_set("b", repeat("\xF0\x9F\x94\x91", 640) + "x").error(), kSecretTooLong);
    EXPECT_TRUE(secret_set("c", repeat("\xE2\x82\xAC", 1280))); // 3 UTF-8 bytes, one code unit each
    EXPECT_EQ(memory->items.at("a"), std::string(1280, 'x'));   // the refused one left it as it was
    // The four accepted calls are id513, a, b and c. A refused call that still reached the store
    // would raise the count.
    EXPECT_EQ(memory->writes, 4);
}

TEST(Secrets, StoreFailuresGetTheirTexts) {
    auto memory = std::make_shared<MemorySecretStore>();
    ScopedSecretStore scoped(memory);
    // The error's kind selects the middle of the message, its detail ends it, and the operation
    // gives the prefix "keyring get" or "keyring set".
    memory->fail = SecretStoreError{SecretStoreError::Kind::NoAccess, "no bus"};
    EXPECT_EQ(secret_get("a").error(), "keyring get: Couldn't access platform secure storage: no bus");
    EXPECT_EQ(secret_set("a", "s").error(), "keyring set: Couldn't access platform secure storage: no bus");
    memory->fail = SecretStoreError{SecretStoreError::Kind::Failure, "refused"};
    EXPECT_EQ(secret_get("a").error(), "keyring get: Platform secure storage failure: refused");
    memory->fail.reset();
    // Put straight into the map, past secret_set, so that only the check on reading can catch it.
    // The byte 0xff never occurs in UTF-8.
    memory->items["bad"] = "\xff\xfe";
    EXPECT_EQ(secret_get("bad").error(), "keyring get: Data is not UTF-8 encoded");
}

// Against a real gnome-keyring-daemon on a private session bus.
class KeyringSecrets : public testing::Test {
protected:
    void SetUp() override { test::shared_keyring(); }
    // Built with the fixture object, which is before SetUp calls shared_keyring(), so creating the
    // store must not itself need that keyring's bus.
    ScopedSecretStore scoped{make_system_secret_store()};
};

TEST_F(KeyringSecrets, RoundTripsEmptyLongAndAstralSecrets) {
    const std::string id = "6f1c2a34-0000-4000-8000-roundtrip";
    auto none = secret_get(id);
    ASSERT_TRUE(none) << none.error();
    // A missing item is a success with an empty optional, not an error.
    EXPECT_FALSE(none->has_value());

    // Every round writes to the same id, so the loop also shows that a new secret replaces the old
    // one. The last two are exactly 1280 code units long.
    for (const std::string& secret : {std::string(), std::string("p\xC3\xA4ss w\xF0\x9F\x94\x91rd"),
                                     std::string(1280, 'x'), repeat("\xF0\x9F\x98\x80", 640)}) {
        auto set = secret_set(id, secret);
        ASSERT_TRUE(set) << set.error();
        auto got = secret_get(id);
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->str(), secret);
    }
    // The refusal must leave the last secret of the loop, the 640 astral characters, untouched.
    EXPECT_EQ(secret_set(id, std::string(1281, 'y')).error(), kSecretTooLong);
    EXPECT_EQ((*secret_get(id))->str(), repeat("\xF0\x9F\x98\x80", 640));

    ASSERT_TRUE(secret_delete(id));
    EXPECT_FALSE(secret_get(id)->has_value());
    EXPECT_TRUE(secret_delete(id)); // already gone
}

TEST_F(KeyringSecrets, ItemsAreKeptPerAccountAndForeignBytesAreRefused) {
    ASSERT_TRUE(secret_set("one", "1"));
    ASSERT_TRUE(secret_set("two", "2"));
    EXPECT_EQ((*secret_get("one"))->str(), "1");
    EXPECT_EQ((*secret_get("two"))->str(), "2");

    // Another program stored bytes that are not text under the same service and account.
    ASSERT_TRUE(secret_delete("two"));
    // The schema name differs, but service and account match, and the read below finds the item by
    // them.
    const SecretSchema foreign = {"other.program", SECRET_SCHEMA_DONT_MATCH_NAME,
                                  {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                  0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The length is given explicitly because the data contains a zero byte, which would end a C
    // string early.
    SecretValue* bytes = secret_value_new("\xff\x00\xfe", 3, "application/octet-stream");
    GError* error = nullptr;
    // The attributes are a variable argument list of name and value pairs, and the last nullptr
    // ends it.
    ASSERT_TRUE(secret_password_store_binary_sync(&foreign, SECRET_COLLECTION_DEFAULT, "foreign", bytes, nullptr,
                                                  &error, "service", "Quorlane", "account", "two", nullptr))
        << (error ? error->message : "");
    secret_value_unref(bytes);
    EXPECT_EQ(secret_get("two").error(), "keyring get: Data is not UTF-8 encoded");
    EXPECT_EQ((*secret_get("one"))->str(), "1");
    // Deleting works even though the content cannot be read as text.
    ASSERT_TRUE(secret_delete("two"));
    ASSERT_TRUE(secret_delete("one"));
}

} // namespace
} // namespace ql
