#include <gtest/gtest.h>

#include "support/headless_client.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

TEST(Headless, AnswersEveryCallAndExitsAtEndOfInput) {
    TempProfile profile;
    HeadlessClient driver(profile.env());
    auto unknown = driver.call("Load_config");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error(), "command Load_config not found");

    auto bad = driver.call("forget_host_key", {{"host", "h"}, {"port", 70000}});
    EXPECT_EQ(bad.error(), "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16");

    driver.send_line("this is not json");
    const long last = driver.send("ssh_resize", {{"sessionId", "x"}, {"cols", 1}, {"rows", 2}});
    EXPECT_EQ(driver.finish(), 0);
    // The async call was still answered before the driver exited.
    bool saw_last = false, saw_bad_line = false;
    for (const auto& line : driver.lines()) {
        if (line.value("id", Json()) == Json(last)) saw_last = true;
        if (line.value("id", Json(0)).is_null() && line.contains("err")) saw_bad_line = true;
    }
    EXPECT_TRUE(saw_last);
    EXPECT_TRUE(saw_bad_line);
}

} // namespace
} // namespace ql::test
