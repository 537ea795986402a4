// The real GTK clipboard on an Xvfb display, its content set by xclip.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtk/gtk.h>
#include <png.h>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "paste/png_image.h"
#include "platform/clipboard_gtk.h"
#include "support/temp_profile.h"
#include "support/test_app.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a program with stdin from `input` (or /dev/null) and its output discarded.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& input = "/dev/null", int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Descriptors 3 to 255 are closed so that the child keeps nothing of the test's open. The
        // exception is keep_fd, which has to survive the exec because Xvfb is told its number on
        // the command line.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep_fd) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    return pid;
}

// The pid is set to -1 afterwards, so a second call does nothing. The guard also matters because
// kill with 0 or -1 signals a whole group of processes instead of one. waitpid reaps the child, so
// no zombie stays behind.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Runs f on another thread while this one, GTK's, keeps its main context turning.
template <class F>
auto pumping(F f) {
    // The async policy is needed: a deferred task would never report ready, and the loop below
    // would turn forever.
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    // Hands over the result of f, or rethrows what f threw on the other thread.
    return done.get();
}

class GtkClipboardTest : public testing::Test {
protected:
    // One Xvfb serves the whole suite. The order is fixed: the display number has to be known
    // before DISPLAY is set, and DISPLAY has to be set before GTK opens its display.
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // With -displayfd, Xvfb picks a free display number itself and writes it with a newline to
        // the pipe.
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24", "-nolisten", "tcp"},
                      "/dev/null", fds[1]);
        // While this process held the write end, a dying Xvfb would not show as end of file and
        // the loop below would sit out its full timeout.
        close(fds[1]);
        std::string display;
        // The number is read byte by byte up to the newline: "99\n" gives DISPLAY ":99". Each byte
        // may take ten seconds; a timeout or end of file ends the loop with what has come so far.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() { stop(xvfb_); }
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // An unset HOME is kept apart from an empty one, so that TearDown can unset it again.
        saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
        // The paste folder of the command runs below is this profile's.
        setenv("HOME", profile.home().c_str(), 1);
    }
    void TearDown() override {
        stop(xclip_);
        if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
        else unsetenv("HOME");
    }

    // Sets the clipboard through xclip and waits until GTK sees the new owner's targets.
    void set_clipboard(const std::string& target, const fs::path& file) {
        stop(xclip_);
        // With -quiet xclip stays in the foreground, so this pid is the process that serves the
        // selection and stop() really ends it.
        xclip_ = spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
        GdkAtom wanted = gdk_atom_intern(target.c_str(), FALSE);
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            GdkAtom* targets = nullptr;
            gint n = 0;
            bool seen = false;
            if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &targets, &n)) {
                for (gint i = 0; i < n; ++i) seen = seen || targets[i] == wanted;
                g_free(targets);
            }
            if (seen) return;
            std::this_thread::sleep_for(20ms);
            // GTK keeps the targets until it has handled the owner change.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        FAIL() << "xclip did not take the clipboard";
    }

    test::TempProfile profile;
    std::optional<std::string> saved_home_;
    static pid_t xvfb_;
    pid_t xclip_ = -1;
};
pid_t GtkClipboardTest::xvfb_ = -1;

// Opaque red, transparent green, half-transparent blue, opaque white.
const std::vector<std::uint8_t> kPixels = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 255, 255, 255, 255};

// Reads the file with libpng's simplified API. The format is set before the size is computed,
// since PNG_IMAGE_SIZE depends on it: 2 x 2 in RGBA gives 16 bytes. A failure returns an empty
// vector and leaves width and height as they were.
std::vector<std::uint8_t> decode_rgba(const fs::path& file, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return out;
}

// The pixels go full circle: encoded to PNG, served by xclip, read back through GTK as RGBA, saved
// by the command and decoded from its file. PNG is lossless, so exact equality is expected, even
// for the colour of the fully transparent green pixel.
TEST_F(GtkClipboardTest, AnImageComesAsRgbaAndPastesAsPng) {
    const fs::path source = profile.root() / "source.png";
    auto png = clipboard_image_to_png(kPixels, 2, 2);
    ASSERT_TRUE(png);
    test::write_file(source, std::string(png->begin(), png->end()));
    set_clipboard("image/png", source);

    auto clipboard = make_gtk_clipboard();
    auto image = pumping([&] { return clipboard->read_image(); });
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->rgba, kPixels);

    // The command itself, into this profile's paste folder.
    test::TestApp<> t;
    // The command takes its clipboard from the app, so the GTK one is placed there and sees what
    // xclip offers.
    t.app.place<Clipboard>(clipboard);
    auto reply = pumping([&] { return t.call("upload_clipboard_image", Json::object()); });
    ASSERT_TRUE(reply) << reply.error();
    const fs::path pasted = reply->get<std::string>();
    EXPECT_EQ(pasted.parent_path(), profile.home() / ".quorlane" / "pastes");
    EXPECT_TRUE(std::regex_match(pasted.filename().string(), std::regex(R"(paste-\d{8}-\d{6}\.\d{3}\.png)"))) << pasted;
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(decode_rgba(pasted, w, h), kPixels);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
}

// A clipboard without an image is not an error for the command: read_image gives nothing, while
// the command succeeds with null and makes no folder.
TEST_F(GtkClipboardTest, TextOnTheClipboardIsNoImage) {
    const fs::path text = profile.root() / "text.txt";
    test::write_file(text, "just words");
    set_clipboard("UTF8_STRING", text);

    auto clipboard = make_gtk_clipboard();
    EXPECT_FALSE(pumping([&] { return clipboard->read_image(); }));

    test::TestApp<> t;
    t.app.place<Clipboard>(clipboard);
    auto reply = pumping([&] { return t.call("upload_clipboard_image", Json::object()); });
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_FALSE(fs::exists(profile.home() / ".quorlane"));
}

} // namespace
} // namespace ql
