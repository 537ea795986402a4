/*
 * Checks the parts that paste file names are made of: the extension, the name taken from a picked
 * path, and the time stamp. The first two are tables of input and expected output; the stamp is
 * checked under a fixed time zone that is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "paste/paste_folder.h"

namespace ql {
namespace {

// Five characters still pass, as "a1B2c" shows, and six do not. Case is kept.
TEST(PasteNames, ExtensionIsKeptOnlyWhenShortAsciiLettersOrDigits) {
    const std::pair<std::string, std::string> cases[] = {
        {"PNG", "PNG"}, {"jpeg", "jpeg"}, {"webp", "webp"}, {"mp4", "mp4"}, {"a1B2c", "a1B2c"},
        {"svg+xml", "png"}, {".png", "png"}, {"", "png"}, {"tiff12", "png"}, {"pn g", "png"},
        {"../sh", "png"}, {"a/b", "png"}, {"jp\\g", "png"}, {"é", "png"}, {"png\n", "png"},
    };
    for (const auto& [ext, out] : cases) EXPECT_EQ(paste_extension(ext), out) << ext;
}

// Both kinds of slash separate on every platform, a drive prefix is dropped, and trailing
// separators and "." parts are skipped. A path that ends in ".." has no name, so it becomes
// image.png. A byte that is not valid UTF-8 turns into U+FFFD.
TEST(PasteNames, PickedFileNameIsTheLastComponentAndNeverAPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\shots\\my shot.png", "my shot.png"},
        {"/home/me/shot.png", "shot.png"},
        {"C:/mixed\\dir/a.png", "a.png"},
        {"dir/a.png/", "a.png"},
        {"dir\\a.png\\.\\", "a.png"},
        {"C:shot.png", "shot.png"},
        {"shot.png", "shot.png"},
        {"/", "image.png"},
        {"C:\\", "image.png"},
        {"C:", "image.png"},
        {"dir/..", "image.png"},
        {"..\\..\\evil\\..", "image.png"},
        {".", "image.png"},
        {"", "image.png"},
        {"a/bad\xff.png", "bad\xEF\xBF\xBD.png"},
    };
    for (const auto& [path, name] : cases) {
        const std::string got = picked_file_name(path);
        EXPECT_EQ(got, name) << path;
        EXPECT_EQ(got.find_first_of("/\\"), std::string::npos) << path;
    }
}

TEST(PasteNames, TimeStampIsLocalTimeWithTruncatedMilliseconds) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // Nine hours ahead of UTC: 15:30 UTC is already half past midnight of the next local day.
    setenv("TZ", "UTC-9", 1);
    tzset();
    const std::time_t at = 1797348600; // 2026-12-15 15:30:00 UTC
    // Rounding 999999999 ns would give 1000 ms; cutting gives 999. Below, 5000000 ns is 5 ms,
    // padded to 005.
    EXPECT_EQ(format_paste_time_stamp(at, 999999999), "20261216-003000.999");
    EXPECT_EQ(format_paste_time_stamp(at + 1, 5000000), "20261216-003001.005");
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_TRUE(std::regex_match(paste_time_stamp(), std::regex(R"(\d{8}-\d{6}\.\d{3})"))) << paste_time_stamp();
}

} // namespace
} // namespace ql
