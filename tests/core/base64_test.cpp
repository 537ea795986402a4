/*
 * Checks the Base64 encoder and decoder in three ways: tables of fixed text and exact error
 * messages, comparison with a slow reference encoder, and round trips of random bytes. The tables
 * pin the padded output and the decoder's refusals. The reference covers lengths too long to write
 * out by hand. The random generators have fixed seeds, so a failing input comes back on the next
 * run.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/base64.h"

namespace ql {
namespace {

TEST(Base64, EncodesStandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto back = base64_decode(encoded);
        ASSERT_TRUE(back) << encoded << ": " << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

TEST(Base64, RefusesMalformedTextWithExactMessages) {
    // One leftover symbol holds 6 bits, less than a byte, so lengths 1 and 5 are length errors,
    // while two or three leftover symbols without the right '=' are padding errors. In Zh== the h
    // stands for 33, binary 100001. A single byte takes only its top two bits, so the low four
    // must be zero, as they are in g (32).
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v*A==", "Invalid symbol 42, offset 4."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"=Zg=", "Invalid symbol 61, offset 0."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8==", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, message] : cases) {
        auto r = base64_decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// The plain one-symbol-at-a-time form, to hold the fast encoder against.
std::string reference_encode(const std::vector<std::uint8_t>& in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t left = in.size() - i;
        // Packs up to three bytes into 24 bits, with zeros for the missing ones. For "f" v is
        // 0x660000, which gives indexes 25 and 32 and then two pad signs: Zg==.
        const std::uint32_t v = std::uint32_t{in[i]} << 16 | (left > 1 ? std::uint32_t{in[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{in[i + 2]} : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Every length around the encoder's block sizes, every byte value, appended after a prefix.
TEST(Base64, EncodesEveryLengthLikeThePlainForm) {
    std::mt19937 rng(11);
    std::vector<std::size_t> lengths;
    for (std::size_t len = 0; len <= 64; ++len) lengths.push_back(len);
    for (std::size_t len : {95, 96, 97, 98, 99, 100, 65535, 65536, 65537}) lengths.push_back(len);
    for (std::size_t len : lengths) {
        std::vector<std::uint8_t> bytes(len);
        // Long inputs count upwards and wrap at 256, so every byte value occurs; shorter ones are
        // random.
        for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<std::uint8_t>(len < 256 ? rng() : i);
        // Starting from non-empty text shows that the encoder appends and leaves what was there
        // alone.
        std::string out = "prefix";
        base64_encode_append(bytes, out);
        ASSERT_EQ(out, "prefix" + reference_encode(bytes)) << "length " << len;
    }
}

TEST(Base64, RoundTripsRandomBytesOfEveryLengthClass) {
    std::mt19937 rng(7);
    for (std::size_t len = 0; len < 300; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        auto back = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

} // namespace
} // namespace ql
