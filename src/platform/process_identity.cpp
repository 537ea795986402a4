/*
 * Names a process by boot id, process id and start time, all read from /proc, and checks such a
 * name later. The check splits the name, compares the boot first, because start ticks count from
 * boot, and then reads the start of whichever process has that id now. A reused id shows a
 * different start and so does not match. The boot id and this process's name are computed once and
 * kept.
 */
#include "platform/process_identity.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace ql {
namespace {

// A file that cannot be opened reads as an empty string, which start_of turns into an empty start.
std::string read_whole(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& boot_id() {
    static const std::string id = [] {
        std::string text = read_whole("/proc/sys/kernel/random/boot_id");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

// Field 22 of /proc/{pid}/stat, the start in clock ticks since boot; empty when it cannot be read.
std::string start_of(long pid) {
    const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    auto p = stat.rfind(')'); // the command name may hold spaces and parentheses
    if (p == std::string::npos) return {};
    ++p;
    // Counting begins at 3 because the id and the name lie before p: in "7 (a b) S 1", the S is
    // field 3.
    for (int field = 3; field <= 22; ++field) {
        while (p < stat.size() && stat[p] == ' ') ++p;
        const auto end = stat.find(' ', p);
        if (field == 22) return stat.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (end == std::string::npos) return {};
        p = end;
    }
    return {};
}

} // namespace

const std::string& this_process_name() {
    static const std::string name = boot_id() + ":" + std::to_string(::getpid()) + ":" + start_of(::getpid());
    return name;
}

bool process_is_running(std::string_view name) {
    const auto first = name.find(':');
    const auto second = first == std::string_view::npos ? first : name.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    if (name.substr(0, first) != boot_id()) return false;
    long pid = 0;
    const auto digits = name.substr(first + 1, second - first - 1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole middle part must be a number: "12x" parses as 12 but stops before the end, so it
    // is refused.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || pid <= 0) return false;
    const std::string start = start_of(pid);
    // The empty test matters: a name such as "{boot id}:99:" would otherwise match a process 99
    // that does not exist, whose start is empty too.
    return !start.empty() && start == name.substr(second + 1);
}

} // namespace ql
