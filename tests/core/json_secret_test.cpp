// Parsing text that may carry secrets: the same values as the library's parser, nothing for text
// that is not one JSON value, and every string wiped on request.
#include <gtest/gtest.h>

#include "core/json_bounded.h"

namespace ql {
namespace {

TEST(JsonParseSecret, GivesWhatTheLibraryGivesAndRefusesWhatItRefuses) {
    const char* same[] = {
        R"({"id":1,"cmd":"ssh_connect","args":{"params":{"host":"h","port":22,"password":"p\u00e9 \"q\" \\ \ud83d\udd11"}}})",
        R"([1,-1,-0,1.5,1e3,18446744073709551615,18446744073709551616,true,false,null,"",[],{}])",
        R"({"a":1,"a":2,"b":{"c":[{"d":"e"}]}})", // a repeated key: the later value, at the first place
        " \t\r\n{\"k\":\"v\"} \n",
        R"("\/\b\f\n\r\t")",
    };
    for (const char* text : same) {
        auto ours = json_parse_secret(text);
        ASSERT_TRUE(ours) << text;
        EXPECT_EQ(ours->dump(), Json::parse(text).dump()) << text;
    }
    const char* refused[] = {"", "{", R"({"a":1,})", R"({"a":1} x)", "[1 2]", "\"\xff\"", "01", "1e400", "{'a':1}",
                             R"("\ud800")", "nul", R"({"a")"};
    for (const char* text : refused) EXPECT_FALSE(json_parse_secret(text)) << text;
    const auto nested = [](int levels) { return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']'); };
    EXPECT_TRUE(json_parse_secret(nested(kJsonMaxNesting)));
    EXPECT_FALSE(json_parse_secret(nested(kJsonMaxNesting + 1))) << "nesting is bounded";
    EXPECT_FALSE(json_parse_secret(nested(100000)));
}

TEST(JsonParseSecret, WipingEmptiesEveryStringAtAnyDepth) {
    auto value = json_parse_secret(R"({"a":"secret one","b":[{"c":"secret two"},3]})");
    ASSERT_TRUE(value);
    const std::string* held = &(*value)["b"][0]["c"].get_ref<const std::string&>();
    const char* bytes = held->data();
    const std::size_t size = held->size();
    wipe_json_texts(*value);
    EXPECT_EQ(value->dump(), R"({"a":"","b":[{"c":""},3]})");
    EXPECT_EQ(std::string(bytes, size), std::string(size, '\0')) << "the bytes themselves are zeros";
}

} // namespace
} // namespace ql
