/*
 * Installs and removes the folder context menu against a key tree and an action file inside a
 * temporary profile, then reads both back. Further tests cover a partly present menu, a key that
 * cannot be created, the round trip of a drive root through the command line, and key names that
 * try to leave the tree.
 */
#include <gtest/gtest.h>

#include "desktop/explorer_verbs.h"
#include "desktop/start_folder.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

struct Verbs : ::testing::Test {
    test::TempProfile profile;
    // Built from profile, so it must stay declared after it.
    VerbTargets targets{KeyTree(profile.data_home() / "keys"), profile.data_home() / "actions" / "quorlane-open.desktop"};
};

TEST_F(Verbs, InstallTwiceThenRemove) {
    std::string exe = *current_exe_path();
    EXPECT_FALSE(context_menu_installed(targets));
    ASSERT_TRUE(set_context_menu(targets, true));
    ASSERT_TRUE(set_context_menu(targets, true));
    EXPECT_TRUE(context_menu_installed(targets));
    for (const auto& row : CONTEXT_MENU_ENTRIES) {
        EXPECT_EQ(targets.keys.get_value(row.key, "").value(), "Open in Quorlane");
        EXPECT_EQ(targets.keys.get_value(row.key, "Icon").value(), exe);
        // The `\.` before the closing quote protects that quote: a folder ending in a backslash,
        // such as C:\, would otherwise escape it.
        EXPECT_EQ(targets.keys.get_value(std::string(row.key) + "\\command", "").value(),
                  "\"" + exe + "\" --cwd \"" + std::string(row.placeholder) + "\\.\"");
    }
    EXPECT_EQ(targets.keys.get_value(R"(Software\Classes\Drive\shell\Quorlane\command)", "").value(),
              "\"" + exe + "\" --cwd \"%V\\.\"");
    std::string action = test::read_file(targets.action_file);
    EXPECT_NE(action.find("Name=Open in Quorlane"), std::string::npos);
    // %f stands outside quotes because the desktop entry format does not define field codes inside
    // a quoted argument.
    EXPECT_NE(action.find("Exec=\"" + exe + "\" --cwd %f"), std::string::npos);

    ASSERT_TRUE(set_context_menu(targets, false));
    EXPECT_FALSE(context_menu_installed(targets));
    for (const auto& row : CONTEXT_MENU_ENTRIES) EXPECT_FALSE(targets.keys.key_exists(std::string(row.key) + "\\command"));
    EXPECT_FALSE(std::filesystem::exists(targets.action_file));
    // Removing again, with nothing there, still succeeds.
    EXPECT_TRUE(set_context_menu(targets, false));
}

TEST_F(Verbs, OnlyTheDriveRowIsNotInstalled) {
    // One row's key alone, without its command or the other rows, must not count as installed.
    ASSERT_TRUE(targets.keys.create_key(CONTEXT_MENU_ENTRIES[2].key));
    EXPECT_FALSE(context_menu_installed(targets));
}

TEST_F(Verbs, AFailedWriteNamesTheKey) {
    // A file where the tree needs a folder: the first key cannot be created.
    std::filesystem::create_directories(targets.keys.root() / "Software" / "Classes");
    test::write_file(targets.keys.root() / "Software" / "Classes" / "Directory", "in the way");
    auto r = set_context_menu(targets, true);
    ASSERT_FALSE(r);
    // The message names the key in its backslash form, not the path on disk.
    EXPECT_TRUE(r.error().starts_with(R"(create Software\Classes\Directory\shell\Quorlane: )")) << r.error();
}

TEST(VerbCommandLine, DriveRootRoundTripsThroughNormalize) {
    // Explorer replaces %V by "C:\" on a drive, so the argument arrives as C:\\. and is cleaned back.
    std::string line = verb_command_line("C:\\q.exe", "%V");
    EXPECT_EQ(line, "\"C:\\q.exe\" --cwd \"%V\\.\"");
    EXPECT_EQ(normalize_folder_arg("C:\\\\."), "C:\\");
    EXPECT_EQ(normalize_folder_arg("C:\\Projects\\app\\."), "C:\\Projects\\app");
}

TEST(KeyTreeNames, StayInsideTheTree) {
    test::TempProfile profile;
    KeyTree keys(profile.data_home() / "keys");
    for (const char* bad : {R"(Software\..\..\escape)", R"(a\\b)", "a/b", R"(\lead)", ".hidden"})
        EXPECT_FALSE(keys.create_key(bad)) << bad;
    // From keys, Software\..\..\escape would climb to the data home, so a leaked key would show up
    // here.
    EXPECT_FALSE(std::filesystem::exists(profile.data_home() / "escape"));
}

} // namespace
} // namespace ql
