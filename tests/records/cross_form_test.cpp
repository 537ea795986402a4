// The same rules through the three forms: integer widths, null, and which fault is reported first.
#include <gtest/gtest.h>

#include <string>

#include "records/bundle.h"
#include "records/config.h"
#include "records/server.h"

namespace ql {
namespace {

std::string last_line(const std::string& text) {
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// A server's `port` (u16) written as `literal` in each form; "ok" or the bare message.
std::string port_in_toml(const std::string& literal) {
    auto r = config_from_toml_text("[[servers]]\nname = 'a'\nport = " + literal + "\n");
    return r ? "ok" : last_line(r.error());
}
std::string port_in_value(const std::string& literal) {
    auto r = server_from_value(Json::parse(R"({"name":"a","port":)" + literal + "}"));
    return r ? "ok" : r.error();
}
std::string port_in_text(const std::string& literal) {
    const std::string text = R"([{"name":"a","port":)" + literal + "}]";
    JsonTextReader reader(text);
    auto r = server_list_from_json(reader);
    return r ? "ok" : r.error().substr(0, r.error().find(" at line "));
}

// `version` (u32): of the Config in TOML, of a Bundle in JSON text.
std::string version_in_toml(const std::string& literal) {
    auto r = config_from_toml_text("version = " + literal + "\n");
    return r ? "ok" : last_line(r.error());
}
std::string version_in_text(const std::string& literal) {
    auto r = bundle_from_json(R"({"version":)" + literal + R"(,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[]})");
    return r ? "ok" : r.error().substr(0, r.error().find(" at line "));
}

TEST(CrossForm, UnsignedWidths) {
    struct Case {
        const char* literal;
        const char* expected;
    } u16[] = {
        {"22", "ok"},
        {"0", "ok"},
        {"65535", "ok"},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"22.0", "invalid type: floating point `22.0`, expected u16"},
        {"2e1", "invalid type: floating point `20.0`, expected u16"},
        {"\"22\"", "invalid type: string \"22\", expected u16"},
        {"true", "invalid type: boolean `true`, expected u16"},
    };
    for (const auto& c : u16) {
        EXPECT_EQ(port_in_toml(c.literal), c.expected) << "toml " << c.literal;
        EXPECT_EQ(port_in_value(c.literal), c.expected) << "value " << c.literal;
        EXPECT_EQ(port_in_text(c.literal), c.expected) << "text " << c.literal;
    }
    Case u32[] = {
        {"4294967295", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"22.0", "invalid type: floating point `22.0`, expected u32"},
        {"2e1", "invalid type: floating point `20.0`, expected u32"},
    };
    for (const auto& c : u32) {
        EXPECT_EQ(version_in_toml(c.literal), c.expected) << "toml " << c.literal;
        EXPECT_EQ(version_in_text(c.literal), c.expected) << "text " << c.literal;
    }
    // Integers beyond 64 bits are numbers with no integer form.
    EXPECT_EQ(port_in_text("18446744073709551616"), "invalid type: floating point `18446744073709552000.0`, expected u16");
}

TEST(CrossForm, FirstFaultByEachFormsOrder) {
    // port comes before name in the text; name sorts before port.
    EXPECT_EQ(port_in_text(R"("x","name":5)"), "invalid type: string \"x\", expected u16");
    auto value = server_from_value(Json::parse(R"({"port":"x","name":5})"));
    EXPECT_EQ(value.error(), "invalid type: integer `5`, expected a string");
    auto toml = config_from_toml_text("[[servers]]\nport = 'x'\nname = 5\n");
    EXPECT_EQ(last_line(toml.error()), "invalid type: string \"x\", expected u16");
}

TEST(CrossForm, UnknownKeysAtAnyDepth) {
    // Not looked at in a parsed value, skipped without recursion in text, never walked in TOML.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto value = server_from_value(Json::parse(R"({"name":"a","x":)" + deep + "}"));
    ASSERT_TRUE(value) << value.error();
    const std::string text = R"([{"x":)" + deep + R"(,"name":"a"}])";
    JsonTextReader reader(text);
    ASSERT_TRUE(server_list_from_json(reader));
    auto toml = config_from_toml_text("[[servers]]\nname = 'a'\nx = " + std::string(200, '[') + std::string(200, ']') +
                                      "\n[servers.y.z.w]\nq = { r = { s = 1 } }\n");
    ASSERT_TRUE(toml) << toml.error();
}

} // namespace
} // namespace ql
