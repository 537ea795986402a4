// What a new shell gets typed: the change of folder and the startup command with its preset.
#include <gtest/gtest.h>

#include "ssh/ssh_session_start.h"
#include "ssh/startup_preset.h"

namespace ql {
namespace {

// In the shell's text each separator reads as backslash and semicolon, so the shell passes the
// semicolon on to tmux, which starts its next command there. Unescaped, it would end the tmux
// command line.
const std::string kSuffix = " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";

TEST(StartupPreset, Cases) {
    struct Case {
        std::string startup;
        bool preset;
        std::string typed;
    };
    // The suffix is added only when the trimmed text is "tmux" or starts with "tmux" and a space.
    // A tab after it, capitals or a longer word leave the text trimmed but otherwise as given.
    const Case cases[] = {
        {"tmux", true, "tmux" + kSuffix},
        {"  tmux new -A -s main \t", true, "tmux new -A -s main" + kSuffix},
        {"tmux", false, "tmux"},
        {"tmuxinator start", true, "tmuxinator start"},
        {"tmux\tnew", true, "tmux\tnew"},
        {"TMUX", true, "TMUX"},
        {"  htop ", true, "htop"},
        {"\u3000 \n", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_startup_preset(c.startup, c.preset), c.typed) << c.startup;
}

TEST(InitialShellInput, FolderQuotedThenStartup) {
    struct Case {
        std::optional<std::string> cwd, startup;
        bool preset;
        std::string typed;
    };
    // A quote in the folder closes the quoting, adds an escaped quote and opens it again, so "; rm
    // -rf x" stays part of the folder's name.
    const Case cases[] = {
        {"  /srv/app  ", std::nullopt, false, "cd '/srv/app'\n"},
        {"/tmp/it's; rm -rf x", std::nullopt, false, "cd '/tmp/it'\\''s; rm -rf x'\n"},
        {"   ", "  make run  ", false, "make run\n"},
        {"/w", "tmux", true, "cd '/w'\ntmux" + kSuffix + "\n"},
        {std::nullopt, "   ", false, ""},
        {std::nullopt, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        ConnectParams p;
        p.cwd = c.cwd;
        p.startup = c.startup;
        p.applyQuorPreset = c.preset;
        EXPECT_EQ(initial_shell_input(p), c.typed);
    }
}

} // namespace
} // namespace ql
