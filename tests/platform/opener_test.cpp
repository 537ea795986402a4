#include <gtest/gtest.h>

#include "platform/opener.h"
#include "support/fake_launcher.h"
#include "support/temp_profile.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GIO reads the XDG folders once per process, so this binary sets them up before any GIO call.
class Opener : public testing::Test {
protected:
    static void SetUpTestSuite() {
        profile = new test::TempProfile;
        for (auto& [k, v] : profile->env()) setenv(k.c_str(), v.c_str(), 1);
        // No session bus: reveal has no file manager to ask and opens the folder instead.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        launcher = new test::FakeLauncher(*profile);
    }
    static void TearDownTestSuite() {
        delete launcher;
        delete profile;
    }
    static test::TempProfile* profile;
    static test::FakeLauncher* launcher;
};
test::TempProfile* Opener::profile;
test::FakeLauncher* Opener::launcher;

TEST_F(Opener, OpensFilesAndFoldersAndRevealsThroughTheFolder) {
    const auto file = profile->root() / "notes with spaces.txt";
    test::write_file(file, "hello\n");
    ASSERT_TRUE(open_with_default_app(file.string()));
    EXPECT_EQ(launcher->opened(1), file.string());
    ASSERT_TRUE(open_with_default_app(profile->root().string()));
    EXPECT_EQ(launcher->opened(2), profile->root().string());
    ASSERT_TRUE(reveal_in_file_manager(file.string()));
    EXPECT_EQ(launcher->opened(3), profile->root().string());

    // A type nothing handles.
    const auto binary = profile->root() / "blob.bin";
    test::write_file(binary, std::string("\x00\x01\x02\xff", 4));
    auto r = open_with_default_app(binary.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
    EXPECT_EQ(launcher->opened(4, 300ms), "<nothing opened>");
}

} // namespace
} // namespace ql
