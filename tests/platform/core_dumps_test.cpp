// The program keeps its secrets out of core dumps unless the user asks for cores; the shells it
// starts keep the user's own core limit.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/core_dumps.h"
#include "platform/pty.h"

namespace ql {
namespace {

// What the core limit reads in /proc/self/limits of a program started on a pty.
std::string shell_core_limit() {
    auto pty = Pty::open({});
    if (!pty) return "no pty: " + pty.error();
    SpawnCommand command{"/bin/sh", {"-c", "grep 'core file' /proc/self/limits"}, std::nullopt, {"PATH=/usr/bin:/bin"}};
    auto child = (*pty)->spawn(command);
    if (!child) return "no child: " + child.error();
    auto reader = (*pty)->clone_reader(child->pidfd());
    if (!reader) return "no reader";
    std::string out;
    std::uint8_t buf[4096];
    for (;;) {
        auto n = reader->read(buf);
        if (!n || *n == 0) break;
        out.append(reinterpret_cast<const char*>(buf), *n);
    }
    child->terminate_and_reap(std::chrono::milliseconds(0));
    return out;
}

// In a child of its own, since the change lasts for the process: 0 when every check held.
int run_in_child(bool ask_for_cores) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (ask_for_cores) ::setenv(kCoreDumpsVariable, "1", 1);
        else ::unsetenv(kCoreDumpsVariable);
        rlimit start{};
        ::getrlimit(RLIMIT_CORE, &start);
        // A soft limit of the user's that a shell should see again.
        start.rlim_cur = start.rlim_max == RLIM_INFINITY ? 1 << 20 : start.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &start) != 0) _exit(10);
        const bool changed = keep_secrets_out_of_core_dumps();
        rlimit now{};
        ::getrlimit(RLIMIT_CORE, &now);
        const int dumpable = ::prctl(PR_GET_DUMPABLE);
        if (changed == ask_for_cores) _exit(11);
        if (ask_for_cores ? dumpable != 1 : dumpable != 0) _exit(12);
        if (now.rlim_cur != (ask_for_cores ? start.rlim_cur : 0) || now.rlim_max != start.rlim_max) _exit(13);
        const std::string shown = shell_core_limit();
        if (shown.find(std::to_string(start.rlim_cur)) == std::string::npos) _exit(14);
        _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CoreDumps, TheProcessIsNotDumpableUnlessTheUserAsksForCores) {
    // 11: the wrong answer; 12: dumpable; 13: the core limit; 14: the shell's limit.
    EXPECT_EQ(run_in_child(false), 0);
    EXPECT_EQ(run_in_child(true), 0);
}

} // namespace
} // namespace ql
