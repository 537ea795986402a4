/*
 * Pins the exact output of small core helpers: UUIDs, operating system error text, Unicode
 * trimming and length, the fatal exit, and JSON description, dumping and typed reading. Most tests
 * compare against literal strings, so a change of wording in a helper fails here. The JSON dump is
 * instead compared with the library's own compact dump of the same value.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fatal.h"
#include "core/json_value.h"
#include "core/os_error.h"
#include "core/unicode.h"
#include "core/uuid.h"

namespace ql {
namespace {

TEST(Uuid, IsVersionFourLowerCaseAndFresh) {
    // The fixed 4 is the version digit, and [89ab] is the digit whose top two bits are 10, the
    // variant of standard UUIDs.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = uuid_v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 1000 entries.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(OsError, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fx\n", "x"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},     // no-break space, ideographic space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"}, // zero-width space is not white space
        {"\xe2\x80\x8a\xe2\x80\xa8", ""},   // hair space, line separator
        {"\xc3\xa9", "\xc3\xa9"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode(in), out) << in;
}

TEST(Unicode, CountsUtf16Units) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    // Units are counted, not bytes: this two-byte character is one UTF-16 unit, while the
    // four-byte one below lies above U+FFFF and needs a surrogate pair.
    EXPECT_EQ(utf16_length("\xc3\xa9"), 1u);
    EXPECT_EQ(utf16_length("\xf0\x9f\x98\x80"), 2u);
}

TEST(Fatal, WritesToStderrAndExits101) {
    // The statement runs in a child process, so the exit does not end the test run; the last
    // argument is matched against the child's stderr.
    EXPECT_EXIT(fatal("broken invariant"), testing::ExitedWithCode(101), "broken invariant");
}

TEST(Fatal, ExceptionTextCarriesTheMessageOnlyOfStandardExceptions) {
    // Throws a value of any type and describes it while it is still being handled, because
    // std::current_exception is null outside a handler. An int has no what(), so only the lead
    // text is left and the joining words are dropped too.
    const auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return exception_text(std::current_exception(), "task 3 panicked", " with message ");
        }
    };
    EXPECT_EQ(of(std::runtime_error("disk gone")), "task 3 panicked with message disk gone");
    EXPECT_EQ(of(42), "task 3 panicked");
}

TEST(JsonValue, DescribesValuesAsTheReadersReportThem) {
    const std::pair<Json, std::string> cases[] = {
        {Json("a\"b\\\n"), "string \"a\\\"b\\\\\\n\""},
        {Json(5), "integer `5`"},
        {Json(-1), "integer `-1`"},
        {Json(22.0), "floating point `22.0`"},
        {Json::parse("2e1"), "floating point `20.0`"},
        {Json(1.5), "floating point `1.5`"},
        {Json(true), "boolean `true`"},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
        {Json(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text) << value.dump();
}

// Plain strings are copied rather than escaped: the text must still be the library's, byte for
// byte, with every escape, UTF-8 repair and number form, at every position of an 8-byte step.
TEST(JsonValue, DumpIsTheLibrarysCompactText) {
    // The explicit length 5 keeps the text after the zero byte, which a plain literal would lose.
    std::vector<std::string> strings = {"", "plain", "quote\"", "back\\slash", "tab\t", std::string("nul\0x", 5),
                                        "\x1f", "del\x7f", "caf\xc3\xa9", "bad\xff utf-8", "cut \xe2\x82",
                                        "slash/ <tag>", std::string(87384, 'Q')};
    // Offsets 0 to 16 put the odd byte at each place of two 8-byte steps and at the start of a
    // third, with ordinary text after it to show that copying resumes properly.
    for (std::size_t at = 0; at < 17; ++at)
        for (const char* odd : {"\"", "\\", "\n", "\x80", "\x1f"}) strings.push_back(std::string(at, 'a') + odd + "tail");
    Json all = Json::array();
    for (const auto& s : strings) {
        const Json one(s);
        // The library's default handler throws on invalid UTF-8, so the expected text asks for
        // replacement. The failure message is dumped as pure ASCII to stay readable.
        EXPECT_EQ(json_dump(one), one.dump(-1, ' ', false, Json::error_handler_t::replace)) << one.dump(-1, ' ', true, Json::error_handler_t::replace);
        // Using the string in a key as well shows that keys are escaped like values.
        all.push_back({{"key " + s, one}, {"n", 1}});
    }
    all.push_back(Json::object());
    all.push_back(Json::array());
    all.push_back({{"sessionId", "id"}, {"b64", "QUJD"}, {"u", 18446744073709551615ull}, {"i", -7}, {"f", 0.1},
                   {"big", 1e300}, {"t", true}, {"null", nullptr}, {"nested", {{"z", {1, 2, {{"a", "b"}}}}, {"a", 2}}}});
    EXPECT_EQ(json_dump(all), all.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonValue, UnsignedReadersRefuseFloatsNegativesAndOverflow) {
    EXPECT_EQ(*json_read_u16(Json(0)), 0);
    EXPECT_EQ(*json_read_u16(Json(65535)), 65535);
    // A whole number outside the range is an invalid value, but 22.0 below is an invalid type
    // although it would fit, because the JSON number kind is checked and not just its size.
    EXPECT_EQ(json_read_u16(Json(65536)).error(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(json_read_u16(Json(-1)).error(), "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(json_read_u16(Json(22.0)).error(), "invalid type: floating point `22.0`, expected u16");
    EXPECT_EQ(json_read_u16(Json("22")).error(), "invalid type: string \"22\", expected u16");
    EXPECT_EQ(*json_read_u32(Json(4294967295u)), 4294967295u);
    EXPECT_EQ(json_read_u32(Json(4294967296ull)).error(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(json_read_bool(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(json_read_text(Json()).error(), "invalid type: null, expected a string");
    // Null is a successful read of an empty optional here, whereas the plain text reader above
    // refuses it.
    EXPECT_FALSE(json_read_optional_text(Json())->has_value());
}

} // namespace
} // namespace ql
