// The compact JSON forms: escaping, the float notations, the reply records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.h"
#include "records/config.h"
#include "records/file_entry.h"
#include "records/usage_totals.h"

namespace ql {
namespace {

TEST(JsonWriters, StringEscapes) {
    std::string out;
    // The explicit length, 24, covers the whole literal, from `q` to the \x1f at its end.
    json_write_string(out, std::string_view("q\" b\\ t\t \x01 / \x7f \xc3\xa9 \b\f\n\r \x1f", 24));
    EXPECT_EQ(out, "\"q\\\" b\\\\ t\\t \\u0001 / \x7f \xc3\xa9 \\b\\f\\n\\r \\u001f\"");
}

// Both writers use the fewest digits that still name the same value, and whole numbers keep a `.0`
// so that they read as floating point.
TEST(JsonWriters, FloatForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* text;
    } f32[] = {{1.0f, "1.0"},   {0.0f, "0.0"},   {-0.0f, "-0.0"},     {1.2f, "1.2"},        {1.25f, "1.25"},
               {1.1f, "1.1"},   {1e13f, "1e+13"}, {1.5e-7f, "1.5e-7"}, {0.000001f, "0.000001"}, {1e12f, "1000000000000.0"},
               {-2.5f, "-2.5"}, {123456.7f, "123456.7"}, {3.4028235e38f, "3.4028235e+38"}};
    // The digits must come from the float itself: widened to double, 1.1f would print as
    // 1.10000002 and more. The table also holds the switch of notation: 1e12 is written out in
    // full and 1e13 with an exponent, 0.000001 is plain and 1.5e-7 is not.
    for (const auto& c : f32) {
        std::string out;
        json_write_f32(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
    // JSON has no spelling for these values, so null stands for all three and the sign of infinity
    // is lost.
    for (const float v : {nan, inf, -inf}) {
        std::string out;
        json_write_f32(out, v);
        EXPECT_EQ(out, "null");
    }
    struct Case64 {
        double value;
        const char* text;
    } f64[] = {{1.0, "1.0"}, {0.1, "0.1"}, {0.4521, "0.4521"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1e300, "1e+300"}};
    // Comparing texts is what tells -0.0 from 0.0, since the two are equal as numbers.
    for (const auto& c : f64) {
        std::string out;
        json_write_f64(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

TEST(JsonWriters, ReplyRecords) {
    // An empty list is still an array, not null or an empty text.
    EXPECT_EQ(serialize_file_entry({}), "[]");
    // The size is the largest unsigned 64-bit number; passed through a signed type it would come
    // out as -1.
    EXPECT_EQ(serialize_file_entry({{"docs", "C:\\Users\\me\\docs", true, 0, 1717171717},
                                    {"a\"b\tc", "/x", false, 18446744073709551615ull, 0}}),
              R"([{"name":"docs","path":"C:\\Users\\me\\docs","isDir":true,"size":0,"mtime":1717171717},)"
              R"({"name":"a\"b\tc","path":"/x","isDir":false,"size":18446744073709551615,"mtime":0}])");
    EXPECT_EQ(serialize_usage_totals({1200, 340, 56000, 7800, 0.4521, 12, true}),
              R"({"input":1200,"output":340,"cacheRead":56000,"cacheWrite":7800,"costUsd":0.4521,"messages":12,"found":true})");
    // A zero cost keeps its fraction, 0.0, while the zero counts are plain integers.
    EXPECT_EQ(serialize_usage_totals({}),
              R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":false})");
    UsageTotals nan_cost;
    nan_cost.costUsd = std::nan("");
    // One unprintable number must not spoil the reply: the field stays, with null as its value.
    EXPECT_NE(serialize_usage_totals(nan_cost).find(R"("costUsd":null)"), std::string::npos);
}

TEST(JsonWriters, ConfigReply) {
    Config c = default_config();
    c.settings.lineHeight = 1.1f;
    // Given as b, a and expected as a, b: keybinds come out sorted by key, not in the order they
    // were set.
    c.settings.keybinds = {{"b", "Ctrl+B"}, {"a", ""}};
    c.folders = {{"A"}, {"B"}};
    std::string out;
    serialize_config(c, out);
    // The whole text is compared, so a new setting, a changed default or a different field order
    // fails here and has to be entered by hand.
    EXPECT_EQ(out,
              R"({"version":1,"settings":{"theme":"tokyo-night","font":"JetBrains Mono","fontSize":14,)"
              R"("scrollback":10000,"cursorStyle":"bar","cursorBlink":true,"copyOnSelect":false,"lineHeight":1.1,)"
              R"("termPadBottom":0,"rightClick":"smart","defaultShell":"","restoreSessions":true,"startupMode":"",)"
              R"("pinnedServers":[],"keybinds":{"a":"","b":"Ctrl+B"},"autoReconnect":true,"visualBell":false,)"
              R"("agentDetect":true,"notifyEnabled":true,"notifyAgentsOnly":true,"pasteUpload":false,"webhookUrl":"",)"
              R"("webhookDelayMin":0,"webhookRepeatMin":0,"remoteUsage":true,"quickApprove":false},)"
              R"("folders":[{"name":"A"},{"name":"B"}],"servers":[],"snippets":[]})");
    c.settings.lineHeight = std::numeric_limits<float>::infinity();
    // Emptied so that the search below sees the second reply and nothing of the first.
    out.clear();
    serialize_config(c, out);
    EXPECT_NE(out.find(R"("lineHeight":null)"), std::string::npos);
}

} // namespace
} // namespace ql
