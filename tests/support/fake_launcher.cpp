/*
 * Registers a small shell script as default application for folders, plain text and TOML by
 * writing a desktop entry and a mimeapps.list into the profile. Each launch appends the path it
 * got to the record file, which opened() polls until enough lines are there.
 */
#include "fake_launcher.h"

#include <thread>
#include <vector>

namespace ql::test {

namespace fs = std::filesystem;

FakeLauncher::FakeLauncher(const TempProfile& p, const std::string& edit_text) : record_(p.root() / "opened.txt") {
    const auto script = p.root() / "record-open";
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n";
    // The delayed edit runs in the background with its output redirected, so the launch returns at
    // once. The -f test keeps folders out.
    if (!edit_text.empty())
        body += "[ -f \"$1\" ] && (sleep 2; printf '%s' '" + edit_text + "' >> \"$1\") >/dev/null 2>&1 &\n";
    write_file(script, body);
    fs::permissions(script, fs::perms::owner_all);
    write_file(p.data_home() / "applications" / "qltest-open.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %f\nMimeType=inode/directory;text/plain;application/toml;\n");
    write_file(p.config_home() / "mimeapps.list",
               "[Default Applications]\ninode/directory=qltest-open.desktop\ntext/plain=qltest-open.desktop\n"
               "application/toml=qltest-open.desktop\n");
}

std::string FakeLauncher::opened(std::size_t n, std::chrono::milliseconds wait) const {
    for (auto end = std::chrono::steady_clock::now() + wait;;) {
        const std::string text = read_file(record_);
        std::vector<std::string> lines;
        // Only lines that end in a newline count, so a half-written path is not returned.
        for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        if (lines.size() >= n) return lines[n - 1];
        // Checked after reading, so even a wait of zero looks at the file once.
        if (std::chrono::steady_clock::now() >= end) return "<nothing opened>";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace ql::test
