#include <gtest/gtest.h>

#include "desktop/start_folder.h"

namespace ql {
namespace {

TEST(StartFolder, CwdFromArgs) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{"quorlane"}, std::nullopt},
        {{"quorlane", "--cwd"}, std::nullopt},
        {{"quorlane", "--cwd", "/srv/a"}, "/srv/a"},
        {{"quorlane", "--cwd", "--verbose"}, "--verbose"},
        {{"quorlane", "--cwd=/srv/b"}, "/srv/b"},
        {{"quorlane", "--cwd="}, ""},
        {{"quorlane", "--cwd=/first", "--cwd", "/second"}, "/first"},
        {{"quorlane", "--cwd", "/first", "--cwd=/second"}, "/first"},
        {{"quorlane", "--CWD", "/x"}, std::nullopt},
        {{"quorlane", "--cwdx", "/x"}, std::nullopt},
        {{"--cwd=/self"}, "/self"}, // the program's path takes part when it is literally a form
        {{"quorlane", "-cwd", "/x", "--cwd"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cwd_from_args(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(StartFolder, NormalizeFolderArg) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"\u3000/srv/a\u00a0\t", "/srv/a"},
        {"C:\"", "C:\\"},                 // a quoted drive root as a shell verb passes it
        {"C:\\\\.", "C:\\"},               // the drive verb's `"%V\."` with %V = C:\ .
        {"C:\\.", "C:\\"},                 // bare drive letter with colon gets its backslash back
        {"C:\\Users\\me\\.", "C:\\Users\\me"},
        {"/srv/a\\.", "/srv/a"},
        {"x\\.", "x"},
        {"\\.", ""},
        {"/srv/a|b", "/srv/a|b"},
        {"/srv/./a", "/srv/./a"},          // nothing else is changed
        {"ab\"", "ab\\"},
        {"D:", "D:"},                      // only after cutting the suffix
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_folder_arg(in), want) << "input: " << in;
}

} // namespace
} // namespace ql
