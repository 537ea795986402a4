// The pull reader's syntax texts and positions, through the record readers that use it.
#include <gtest/gtest.h>

#include <string>

#include "core/json_text_reader.h"
#include "records/bundle.h"
#include "records/folder.h"
#include "records/server.h"

namespace ql {
namespace {

// Runs the folder list reader over one text and gives "ok" or the whole error, position included.
// Any record reader would do here: the syntax errors come from the pull reader underneath, and
// folders are the smallest record to write. What follows the list is not looked at.
std::string folders_error(std::string_view text) {
    JsonTextReader reader(text);
    auto r = folder_from_json(reader);
    return r ? std::string("ok") : r.error().text();
}

// A syntax error points at the character that could not be accepted, so the `]` after the comma in
// `[{"name":"a"},]` is column 15. When the text ends too early, the column is that of the last
// character read: 13 for `[{"name":"a"}`, and 0 for a text with nothing in it.
TEST(JsonTextReader, ListSyntaxTexts) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n ", "EOF while parsing a value at line 2 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[{\"name\":\"a\"}", "EOF while parsing a list at line 1 column 13"},
        {"[{\"name\":\"a\"},", "EOF while parsing a value at line 1 column 14"},
        {"[{\"name\":\"a\"},]", "trailing comma at line 1 column 15"},
        {"[{\"name\":\"a\"} {\"name\":\"b\"}]", "expected `,` or `]` at line 1 column 15"},
        {"[[\"Work\",\"Home\"]]", "trailing characters at line 1 column 10"},
        {"[[\"Work\",]]", "trailing comma at line 1 column 10"},
        {"[{\"name\" \"a\"}]", "expected `:` at line 1 column 10"},
        {"[{\"name\":\"a\",}]", "trailing comma at line 1 column 14"},
        {"[{name:1}]", "key must be a string at line 1 column 3"},
        {"[{\"name\":\"a\" \"x\":1}]", "expected `,` or `}` at line 1 column 14"},
        {"[{\"name\":\"a", "EOF while parsing a string at line 1 column 11"},
        {"[{\"name\":\"a\\q\"}]", "invalid escape at line 1 column 13"},
        {"[{\"name\":\"a\x01\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"[{\"name\":\"\\udc00\"}]", "lone leading surrogate in hex escape at line 1 column 16"},
        {"[{\"name\":\"\xff\"}]", "invalid unicode code point at line 1 column 11"},
        {"[{\"x\":nul}]", "expected ident at line 1 column 10"},
        {"[{\"x\":01}]", "invalid number at line 1 column 8"},
        {"[{\"x\":-}]", "invalid number at line 1 column 8"},
        {"[{\"x\":1e999}]", "number out of range at line 1 column 11"},
        {"[{\"x\":?}]", "expected value at line 1 column 7"},
        // Columns count characters, not bytes.
        {"[{\"é\":1,\"name\":5}]", "invalid type: integer `5`, expected a string at line 1 column 16"},
    };
    // In the last case the 5 is the 16th character but the 17th byte, since é takes two bytes in
    // UTF-8.
    for (const auto& c : cases) EXPECT_EQ(folders_error(c.text), c.error) << c.text;
}

TEST(JsonTextReader, StringEscapesDecode) {
    JsonTextReader reader(R"([{"name":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}])");
    auto r = folder_from_json(reader);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(0).name, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

// nested(2, "x") gives `[[x]]`. A negative depth would turn into a huge unsigned length.
std::string nested(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonTextReader, NestingLimitCountsEnteredLevels) {
    // Every array or object a reader enters takes a level; the 129th is refused.
    const std::string text = nested(129);
    JsonTextReader reader(text);
    for (int level = 0; level < JsonTextReader::max_depth; ++level) ASSERT_TRUE(reader.begin_array()) << level;
    // The loop has consumed 128 brackets, so this call stands on the 129th, which is the column in
    // the message.
    auto refused = reader.begin_array();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 129");
    // The refused call takes no level, so the count stays at zero and does not go below it.
    EXPECT_EQ(reader.remaining_depth(), 0);
    // Levels come back as arrays close.
    JsonTextReader closing("[[]]");
    ASSERT_TRUE(closing.begin_array());
    ASSERT_TRUE(closing.begin_array());
    // Tells array_next that no element has been read yet, so it accepts `]` straight away.
    bool first = true;
    ASSERT_EQ(closing.array_next(first), false);
    // Two levels were entered and the inner one closed, so one is still taken.
    EXPECT_EQ(closing.remaining_depth(), JsonTextReader::max_depth - 1);
}

TEST(JsonTextReader, SkippedValuesNestWithoutLimit) {
    // An unknown key's value is skipped whole at any depth, without recursion.
    const std::string text = "[{\"extra\":" + nested(200000, "{\"a\":[1]}") + ",\"name\":\"web\"}]";
    JsonTextReader reader(text);
    auto r = server_list_from_json(reader);
    ASSERT_TRUE(r) << r.error();
    // The name comes after the deep value, so finding it shows that the skip ended at the right
    // bracket.
    EXPECT_EQ(r->at(0).name, "web");

    // A skipped value must still be well-formed.
    JsonTextReader bad("[{\"extra\":[[1,]],\"name\":\"web\"}]");
    // The fault is the inner `]` after `1,`, the 15th character. Its position is as exact inside a
    // skipped value as in one that is read.
    auto b = server_list_from_json(bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "trailing comma at line 1 column 15");
}

} // namespace
} // namespace ql
