// Real input and the pixels it leads to, on an X display: the benchmarks' eyes and hands. Reads
// one command a line on stdin and answers each with one line on stdout, so that a driver can type
// a key into a window as a user does (XTest, through the X server like a keyboard) and time it to
// the pixels that change on screen. Each look at the screen is a shared-memory grab of the
// watched rectangle only (the server copies it into our segment), so looking every few hundred
// microseconds costs the server little.
//
// Commands (rectangles in root-window pixels):
//   key <keysym> <x> <y> <w> <h> <timeout ms> [<ignored rrggbb>]
//       grabs the rectangle, presses and releases the key, then looks until at least a few pixels
//       differ from the grab; pixels that were or became the ignored colour (a blinking cursor)
//       do not count. Answers "changed <ms from the press>" or "timeout".
//   settle <x> <y> <w> <h> <quiet ms> <timeout ms>
//       looks until the rectangle has not changed for <quiet ms>. Answers "settled <ms>" or
//       "timeout".
//   watch <x> <y> <w> <h> <ms> <every ms>
//       looks every <every ms> for <ms>. Answers "watched <looks> <looks that changed>
//       <longest unchanged ms> <x0> <y0> <x1> <y1>": the box around every pixel that changed
//       (-1s when none did).
//   interrupt <x> <y> <w> <h> <rrggbb> <pixels> <timeout ms> <text>
//       presses Ctrl+C, types the text (letters, digits and spaces) and Return, then looks until
//       at least <pixels> pixels of the rectangle are the colour (the next command's output).
//       Answers "seen <ms from the Ctrl+C>" or "timeout".
//   press <keysym>      presses and releases a key; answers "pressed".
//   click <x> <y>       moves the pointer there and clicks the first button; answers "clicked".
//   quit
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Pixels that must differ before a key's effect counts: more than an antialiasing flicker.
constexpr int kChangedPixels = 6;

class Grabber {
public:
    explicit Grabber(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(d, root_, &attrs);
        width_ = attrs.width;
        height_ = attrs.height;
        image_ = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), unsigned(DefaultDepth(d, DefaultScreen(d))),
                                 ZPixmap, nullptr, &shm_, unsigned(width_), unsigned(height_));
        shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(image_->height), IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(d, &shm_);
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }
    ~Grabber() {
        XShmDetach(d_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };

    Rect clip(Rect r) const {
        r.x = std::clamp(r.x, 0, width_ - 1);
        r.y = std::clamp(r.y, 0, height_ - 1);
        r.w = std::clamp(r.w, 1, width_ - r.x);
        r.h = std::clamp(r.h, 1, height_ - r.y);
        return r;
    }

    // The rectangle's pixels, row after row, as 0xRRGGBB.
    std::vector<unsigned> grab(Rect r) {
        // A sub-image of the segment: the server writes the rectangle at the segment's start.
        XImage sub = *image_;
        sub.width = r.w;
        sub.height = r.h;
        sub.bytes_per_line = r.w * (image_->bits_per_pixel / 8);
        std::vector<unsigned> out(std::size_t(r.w) * std::size_t(r.h));
        if (!XShmGetImage(d_, root_, &sub, r.x, r.y, AllPlanes)) return out;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) out[std::size_t(y) * std::size_t(r.w) + std::size_t(x)] = unsigned(XGetPixel(&sub, x, y)) & 0xffffffu;
        return out;
    }

private:
    Display* d_;
    Window root_;
    int width_ = 0, height_ = 0;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
};

bool near(unsigned a, unsigned b) {
    auto ch = [](unsigned v, int s) { return int(v >> s & 0xff); };
    return std::abs(ch(a, 16) - ch(b, 16)) + std::abs(ch(a, 8) - ch(b, 8)) + std::abs(ch(a, 0) - ch(b, 0)) < 24;
}

int changed(const std::vector<unsigned>& a, const std::vector<unsigned>& b, long ignored) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (ignored >= 0 && (near(a[i], unsigned(ignored)) || near(b[i], unsigned(ignored)))) continue;
        ++n;
    }
    return n;
}

void tap(Display* d, const std::string& name, const char* modifier = nullptr) {
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return;
    KeyCode mod = modifier ? XKeysymToKeycode(d, XStringToKeysym(modifier)) : 0;
    if (mod) XTestFakeKeyEvent(d, mod, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (mod) XTestFakeKeyEvent(d, mod, False, CurrentTime);
    XFlush(d);
}

int of_colour(const std::vector<unsigned>& pixels, unsigned colour) {
    int n = 0;
    for (unsigned p : pixels) n += near(p, colour);
    return n;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("screen_probe: cannot open the display\n", stderr);
        return 2;
    }
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XShmQueryExtension(display) || !XTestQueryExtension(display, &ev, &er, &major, &minor)) {
        std::fputs("screen_probe: the display lacks MIT-SHM or XTEST\n", stderr);
        return 2;
    }
    int status = 0;
    {
        Grabber screen(display);
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string cmd;
            in >> cmd;
            Grabber::Rect r;
            if (cmd == "key") {
                std::string sym, ignored;
                double timeout = 0;
                in >> sym >> r.x >> r.y >> r.w >> r.h >> timeout >> ignored;
                long ignore = ignored.empty() ? -1 : std::strtol(ignored.c_str(), nullptr, 16);
                r = screen.clip(r);
                auto before = screen.grab(r);
                double t0 = now_ms();
                tap(display, sym);
                bool seen = false;
                while (now_ms() - t0 < timeout) {
                    if (changed(before, screen.grab(r), ignore) >= kChangedPixels) {
                        seen = true;
                        break;
                    }
                    usleep(250);
                }
                if (seen) std::printf("changed %.2f\n", now_ms() - t0);
                else std::printf("timeout\n");
            } else if (cmd == "settle") {
                double quiet = 0, timeout = 0;
                in >> r.x >> r.y >> r.w >> r.h >> quiet >> timeout;
                r = screen.clip(r);
                double t0 = now_ms(), still = t0;
                auto last = screen.grab(r);
                bool settled = false;
                while (now_ms() - t0 < timeout) {
                    usleep(2000);
                    auto next = screen.grab(r);
                    if (next != last) {
                        last = std::move(next);
                        still = now_ms();
                    } else if (now_ms() - still >= quiet) {
                        settled = true;
                        break;
                    }
                }
                if (settled) std::printf("settled %.1f\n", now_ms() - t0);
                else std::printf("timeout\n");
            } else if (cmd == "watch") {
                double ms = 0, every = 0;
                in >> r.x >> r.y >> r.w >> r.h >> ms >> every;
                r = screen.clip(r);
                double t0 = now_ms(), still = t0, longest = 0;
                auto last = screen.grab(r);
                int looks = 0, changes = 0, x0 = -1, y0 = -1, x1 = -1, y1 = -1;
                while (now_ms() - t0 < ms) {
                    usleep(useconds_t(every * 1000));
                    auto next = screen.grab(r);
                    ++looks;
                    if (next == last) continue;
                    ++changes;
                    longest = std::max(longest, now_ms() - still);
                    still = now_ms();
                    for (int y = 0; y < r.h; ++y)
                        for (int x = 0; x < r.w; ++x) {
                            std::size_t i = std::size_t(y) * std::size_t(r.w) + std::size_t(x);
                            if (next[i] == last[i]) continue;
                            int gx = r.x + x, gy = r.y + y;
                            x0 = x0 < 0 ? gx : std::min(x0, gx);
                            y0 = y0 < 0 ? gy : std::min(y0, gy);
                            x1 = std::max(x1, gx);
                            y1 = std::max(y1, gy);
                        }
                    last = std::move(next);
                }
                longest = std::max(longest, now_ms() - still);
                std::printf("watched %d %d %.0f %d %d %d %d\n", looks, changes, longest, x0, y0, x1, y1);
            } else if (cmd == "interrupt") {
                std::string colour, text;
                int pixels = 0;
                double timeout = 0;
                in >> r.x >> r.y >> r.w >> r.h >> colour >> pixels >> timeout;
                std::getline(in >> std::ws, text);
                r = screen.clip(r);
                unsigned want = unsigned(std::strtoul(colour.c_str(), nullptr, 16));
                double t0 = now_ms();
                tap(display, "c", "Control_L");
                for (char c : text) tap(display, c == ' ' ? std::string("space") : std::string(1, c));
                tap(display, "Return");
                bool seen = false;
                while (now_ms() - t0 < timeout) {
                    if (of_colour(screen.grab(r), want) >= pixels) {
                        seen = true;
                        break;
                    }
                    usleep(1000);
                }
                if (seen) std::printf("seen %.1f\n", now_ms() - t0);
                else std::printf("timeout\n");
            } else if (cmd == "press") {
                std::string sym;
                in >> sym;
                tap(display, sym);
                std::printf("pressed\n");
            } else if (cmd == "click") {
                in >> r.x >> r.y;
                XTestFakeMotionEvent(display, -1, r.x, r.y, CurrentTime);
                XTestFakeButtonEvent(display, 1, True, CurrentTime);
                XTestFakeButtonEvent(display, 1, False, CurrentTime);
                XFlush(display);
                std::printf("clicked\n");
            } else if (cmd == "quit") {
                break;
            } else if (!cmd.empty()) {
                std::printf("unknown %s\n", cmd.c_str());
                status = 1;
            }
            std::fflush(stdout);
        }
    }
    XCloseDisplay(display);
    return status;
}
