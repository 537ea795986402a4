// The export container: key derivation, sealing, and the reader's checks in their order.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_open.h"
#include "records/bundle.h"

namespace ql {
namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

BundleSalt counting_salt() {
    BundleSalt salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    return salt;
}

TEST(BundleFormat, KeyDerivationMatchesKnownAnswer) {
    BundleKey key;
    ASSERT_TRUE(derive_bundle_key("correct horse", counting_salt(), key));
    EXPECT_EQ(hex(key.data(), key.size()), "d00b90c40f918cf889780d7d3a9ec3c2b1719df87dc5e4d4d93ea6163db04e17");

    // The password's bytes exactly as typed: a trailing space is another password.
    BundleKey spaced;
    ASSERT_TRUE(derive_bundle_key("correct horse ", counting_salt(), spaced));
    EXPECT_NE(hex(spaced.data(), spaced.size()), hex(key.data(), key.size()));
}

TEST(BundleFormat, FileLayoutAndRoundTrip) {
    const std::string plaintext = R"({"version":1})";
    const auto file = encrypt_bundle("pw", plaintext);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->size(), 49 + plaintext.size());
    EXPECT_EQ(file->substr(0, 5), "QLEX1");
    const auto opened = decrypt_bundle("pw", *file);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plaintext);

    // A leading space makes another password.
    EXPECT_EQ(decrypt_bundle(" pw", *file).error(), "wrong master password (or corrupted file)");

    // Each export draws its own salt and nonce: the files differ from offset 5 on.
    const auto again = encrypt_bundle("pw", plaintext);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->substr(0, 5), file->substr(0, 5));
    EXPECT_NE(again->substr(5, 16), file->substr(5, 16));
    EXPECT_NE(again->substr(21, 12), file->substr(21, 12));
    EXPECT_NE(again->substr(33), file->substr(33));
}

TEST(BundleFormat, ContainerChecks) {
    const auto good = encrypt_bundle("pw", "");
    ASSERT_TRUE(good);
    ASSERT_EQ(good->size(), 49u);

    std::string short_file = *good;
    short_file.pop_back(); // 48 bytes, magic and format byte intact
    std::string format_two = *good;
    format_two[4] = '2';
    std::string bad_magic = *good;
    bad_magic[0] = 'q';
    for (const auto& file : {short_file, format_two, bad_magic, std::string(), std::string("QLEX1")})
        EXPECT_EQ(decrypt_bundle("pw", file).error(), "not a Quorlane export file");

    // 49 bytes of header and tag alone: the right password opens an empty plaintext, which the
    // bundle reader then refuses; a wrong one fails at the tag.
    EXPECT_EQ(open_bundle_file(*good, "pw").error(), "invalid bundle: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(open_bundle_file(*good, "other").error(), "wrong master password (or corrupted file)");
    std::string garbage = std::string("QLEX1") + std::string(44, '\x7f');
    EXPECT_EQ(open_bundle_file(garbage, "pw").error(), "wrong master password (or corrupted file)");
}

TEST(BundleFormat, EveryFlippedBitFromOffsetFiveFailsTheTag) {
    Bundle bundle;
    bundle.servers.push_back(Server{});
    bundle.servers.back().id = "s1";
    bundle.servers.back().name = "web";
    bundle.secrets["s1"] = "hunter2";
    std::string plaintext;
    serialize_bundle(bundle, plaintext);
    const auto file = encrypt_bundle("pw", plaintext);
    ASSERT_TRUE(file);
    ASSERT_TRUE(open_bundle_file(*file, "pw"));

    // Nonce, ciphertext and tag use the key of the unchanged salt: one derivation serves them all.
    BundleKey key;
    ASSERT_TRUE(derive_bundle_key("pw", std::span<const std::uint8_t, 16>(
                                            reinterpret_cast<const std::uint8_t*>(file->data()) + 5, 16),
                                  key));
    int failures_seen = 0;
    for (std::size_t byte = 21; byte < file->size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = *file;
            flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
            auto opened = open_bundle(key, flipped);
            ASSERT_FALSE(opened) << "byte " << byte << " bit " << bit;
            ASSERT_EQ(opened.error(), "wrong master password (or corrupted file)");
            ++failures_seen;
        }
    }
    EXPECT_EQ(failures_seen, static_cast<int>((file->size() - 21) * 8));

    // A flipped salt bit changes the key: each needs the whole reading, run side by side.
    std::vector<std::future<std::string>> salt_flips;
    for (std::size_t byte = 5; byte < 21; ++byte) {
        salt_flips.push_back(std::async(std::launch::async, [&file, byte] {
            std::string failures;
            for (int bit = 0; bit < 8; ++bit) {
                std::string flipped = *file;
                flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
                auto opened = decrypt_bundle("pw", flipped);
                if (opened || opened.error() != "wrong master password (or corrupted file)")
                    failures += " byte " + std::to_string(byte) + " bit " + std::to_string(bit);
            }
            return failures;
        }));
    }
    for (auto& flips : salt_flips) EXPECT_EQ(flips.get(), "");
}

TEST(BundleFormat, OversizedPlaintextFailsToSeal) {
    // The size check comes before any buffer is made, so a view over a small buffer is enough.
    BundleKey key;
    const char byte = 0;
    const std::string_view huge(&byte, (std::size_t{1} << 38));
    EXPECT_EQ(seal_bundle(key, BundleSalt{}, BundleNonce{}, huge).error(), "encryption failed");
}

} // namespace
} // namespace ql
