// Starts a program and watches the X screen until it shows a window and until that window drew
// something besides its background colour; prints both times in ms since the start:
//   shown 312.4
//   drawn 655.0
// Each look is a shared-memory grab (the server copies the screen into our segment, no socket
// transfer), every 5 ms: fine enough not to round the figure up, and light enough that the
// program's own requests to the server do not wait behind the grabs (full grabs over the socket
// every few ms made its start measurably slower).
//
// usage: first_paint_probe <background rrggbb> <timeout ms> <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = __builtin_ctzl(mask);
    return int((pixel & mask) >> shift);
}

struct Counts {
    int shown = 0; // not black: some window is there
    int drawn = 0; // neither black nor the background
};

// Every 7th pixel, as a cheap but even sample of the screen.
Counts count(XImage* image, const int bg[3]) {
    Counts c;
    for (int y = 0; y < image->height; ++y) {
        for (int x = (y * 3) % 7; x < image->width; x += 7) {
            unsigned long p = XGetPixel(image, x, y);
            int r = channel(p, image->red_mask), g = channel(p, image->green_mask), b = channel(p, image->blue_mask);
            if (r + g + b == 0) continue;
            ++c.shown;
            if (std::abs(r - bg[0]) + std::abs(g - bg[1]) + std::abs(b - bg[2]) >= 6) ++c.drawn;
        }
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <background rrggbb> <timeout ms> <program> [args...]\n", argv[0]);
        return 2;
    }
    unsigned long rgb = std::strtoul(argv[1], nullptr, 16);
    const int bg[3] = {int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff)};
    double timeout = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("first_paint_probe: cannot open the display\n", stderr);
        return 2;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, root, &attrs);

    if (!XShmQueryExtension(display)) {
        std::fputs("first_paint_probe: the display has no MIT-SHM\n", stderr);
        return 2;
    }
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                    unsigned(DefaultDepth(display, DefaultScreen(display))), ZPixmap, nullptr, &shm,
                                    unsigned(attrs.width), unsigned(attrs.height));
    shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(image->height), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr); // gone once both sides detach

    double t0 = now_ms();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (child < 0) return 2;

    double shown = -1, drawn = -1;
    while (now_ms() - t0 < timeout) {
        if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) break;
        double at = now_ms() - t0;
        Counts c = count(image, bg);
        if (shown < 0 && c.shown > 1000) shown = at;
        if (c.drawn > 200) {
            drawn = at;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            break;
        }
        usleep(5000);
    }
    if (shown < 0) shown = drawn; // drew in the same look that first saw it
    if (shown >= 0) std::printf("shown %.1f\n", shown);
    if (drawn >= 0) std::printf("drawn %.1f\n", drawn);
    std::fflush(stdout);
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    XShmDetach(display, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return drawn >= 0 ? 0 : 1;
}
