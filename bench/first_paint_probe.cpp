// Starts a program and watches the X screen until it shows a window and until that window drew
// something besides its background colour; prints both times in ms since the start:
//   shown 312.4
//   drawn 655.0
// Each look is a shared-memory grab (the server copies the screen into our segment, no socket
// transfer), every 5 ms: fine enough not to round the figure up, and light enough that the
// program's own requests to the server do not wait behind the grabs (full grabs over the socket
// every few ms made its start measurably slower).
//
// With QL_PROBE_FRAMES=<folder>, every look that differs from the one before is written there as a
// PPM image named after its time, to see what each program shows on its way to the first paint.
//
// At the first paint it also prints the CPU time the program and every process under it had taken
// by then (all their threads), which the machine's load does not stretch as it does the wall time:
//   cpu 812.3
//
// With --until <rrggbb> it watches on after the first paint, until the window shows that colour too
// (a colour its first frame does not have, say its UI's accent), and prints when, with the CPU time
// by then:
//   until 1120.7
//   cpu-until 1402.9
//
// usage: first_paint_probe <background rrggbb> <timeout ms> [--until <rrggbb>] <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <vector>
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
    int until = 0; // the colour watched for after the first paint
};

int distance(int r, int g, int b, const int to[3]) { return std::abs(r - to[0]) + std::abs(g - to[1]) + std::abs(b - to[2]); }

// Every 7th pixel, as a cheap but even sample of the screen.
Counts count(XImage* image, const int bg[3], const int* until) {
    Counts c;
    for (int y = 0; y < image->height; ++y) {
        for (int x = (y * 3) % 7; x < image->width; x += 7) {
            unsigned long p = XGetPixel(image, x, y);
            int r = channel(p, image->red_mask), g = channel(p, image->green_mask), b = channel(p, image->blue_mask);
            if (r + g + b == 0) continue;
            ++c.shown;
            if (distance(r, g, b, bg) >= 6) ++c.drawn;
            if (until && distance(r, g, b, until) <= 24) ++c.until;
        }
    }
    return c;
}

// On-CPU ms of every thread of `pid` (from the scheduler's own count, in ns).
double cpu_ms_of(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* tasks = opendir(path);
    if (!tasks) return 0;
    double ms = 0;
    while (dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        char stat[320];
        std::snprintf(stat, sizeof stat, "/proc/%d/task/%s/schedstat", pid, t->d_name);
        if (FILE* f = std::fopen(stat, "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) ms += double(ns) / 1e6;
            std::fclose(f);
        }
    }
    closedir(tasks);
    return ms;
}

// The CPU ms of `root` and of every process under it.
double tree_cpu_ms(int root) {
    std::map<int, std::vector<int>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
            FILE* f = std::fopen(path, "r");
            if (!f) continue;
            char buf[1024];
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = 0;
            const char* close = std::strrchr(buf, ')'); // the name may hold spaces
            int ppid = 0;
            if (close && std::sscanf(close + 2, "%*c %d", &ppid) == 1) children[ppid].push_back(pid);
        }
        closedir(proc);
    }
    double ms = 0;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        double own = cpu_ms_of(pid);
        ms += own;
        if (std::getenv("QL_PROBE_CPU_EACH")) {
            char path[64], name[64] = "?";
            std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
            if (FILE* f = std::fopen(path, "r")) {
                if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = 0;
                std::fclose(f);
            }
            std::fprintf(stderr, "cpu of %s %.1f\n", name, own);
        }
        for (int c : children[pid]) todo.push_back(c);
    }
    return ms;
}

// The screen as a binary PPM: the look the figure was taken from, for a person to check.
void write_frame(const char* folder, double at, XImage* image) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/%08.1f.ppm", folder, at);
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            unsigned char rgb[3] = {(unsigned char)channel(p, image->red_mask), (unsigned char)channel(p, image->green_mask),
                                    (unsigned char)channel(p, image->blue_mask)};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    int program = 3;
    bool watch_until = argc > 5 && std::strcmp(argv[3], "--until") == 0;
    if (watch_until) program = 5;
    if (argc <= program) {
        std::fprintf(stderr, "usage: %s <background rrggbb> <timeout ms> [--until <rrggbb>] <program> [args...]\n", argv[0]);
        return 2;
    }
    auto rgb_of = [](const char* text, int out[3]) {
        unsigned long rgb = std::strtoul(text, nullptr, 16);
        out[0] = int(rgb >> 16 & 0xff), out[1] = int(rgb >> 8 & 0xff), out[2] = int(rgb & 0xff);
    };
    int bg[3], until[3];
    rgb_of(argv[1], bg);
    if (watch_until) rgb_of(argv[4], until);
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
        execvp(argv[program], argv + program);
        _exit(127);
    }
    if (child < 0) return 2;

    const char* frames = std::getenv("QL_PROBE_FRAMES");
    Counts last{-1, -1, -1};
    double shown = -1, drawn = -1, cpu = -1, seen = -1, cpu_seen = -1;
    while (now_ms() - t0 < timeout) {
        if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) break;
        double at = now_ms() - t0;
        Counts c = count(image, bg, watch_until ? until : nullptr);
        if (frames && (c.shown != last.shown || c.drawn != last.drawn || c.until != last.until)) write_frame(frames, at, image);
        last = c;
        if (shown < 0 && c.shown > 1000) shown = at;
        if (drawn < 0 && c.drawn > 200) {
            drawn = at;
            cpu = tree_cpu_ms(child);
        }
        if (drawn >= 0 && watch_until && c.until > 20) {
            seen = at;
            cpu_seen = tree_cpu_ms(child);
        }
        if (drawn >= 0 && (!watch_until || seen >= 0)) break;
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
    if (cpu >= 0) std::printf("cpu %.1f\n", cpu);
    if (seen >= 0) std::printf("until %.1f\ncpu-until %.1f\n", seen, cpu_seen);
    std::fflush(stdout);
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    XShmDetach(display, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return drawn >= 0 && (!watch_until || seen >= 0) ? 0 : 1;
}
