// Local shells driven through quorlane-headless, against real shells on real ptys.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/base64.h"
#include "support/headless_client.h"
#include "support/temp_profile.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// Takes a whole event, not just its payload. Bad base64 fails the test but does not stop it: the
// caller gets an empty string and carries on.
std::string decode(const Json& event) {
    auto bytes = base64_decode(event["payload"]["b64"].get<std::string>());
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Everything the session printed so far.
std::string output_of(HeadlessClient& c, const std::string& id) {
    // The chunks are joined in event order before any search, so text that was cut across two
    // events is still found in one piece.
    std::string out;
    for (const auto& e : c.events())
        if (e["event"] == "ssh-data" && e["payload"]["sessionId"] == id) out += decode(e);
    return out;
}

// Polls every 20 ms and searches the whole output again each time, so a needle that arrived before
// the call counts too. A timeout records a failure with the output so far and returns false;
// callers that cannot go on wrap the call in ASSERT_TRUE.
bool wait_output(HeadlessClient& c, const std::string& id, const std::string& needle, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (output_of(c, id).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no " << needle << " in: " << output_of(c, id);
    return false;
}

// Gives the reason carried by the session's "ssh-closed" event. A timeout gives nullopt, which
// equals no reason string, so a caller's EXPECT_EQ fails without a separate check.
std::optional<std::string> wait_closed(HeadlessClient& c, const std::string& id, std::chrono::milliseconds timeout = 15s) {
    auto at = c.wait_event([&](const Json& e) { return e["event"] == "ssh-closed" && e["payload"]["sessionId"] == id; }, timeout);
    if (!at) return std::nullopt;
    return c.events()[*at]["payload"]["reason"].get<std::string>();
}

// Returns the new session's id. A refused connect fails the test without stopping it and returns
// an empty string, so tests that need a live session check the id's length before using it.
std::string connect(HeadlessClient& c, Json params) {
    auto r = c.call("local_connect", {{"params", std::move(params)}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? r.value.get<std::string>() : std::string();
}

// Sends the text as keystrokes and adds nothing to it: a caller ends a command with \r, as the
// Enter key does, and the terminal turns that into a newline for the shell.
void type(HeadlessClient& c, const std::string& id, const std::string& text) {
    auto r = c.call("ssh_send", {{"sessionId", id}, {"b64", base64_encode(text)}});
    EXPECT_TRUE(r.ok) << r.value;
}

class LocalShell : public ::testing::Test {
protected:
    // Declared before the driver, so it is destroyed after it: the profile folder must outlive the
    // process that was started with it.
    TempProfile profile;
    std::unique_ptr<HeadlessClient> driver;

    // Entries in `extra` replace profile entries of the same name. The environment is fixed when
    // the process starts, so a test that needs another one resets the driver and calls this again.
    void start(std::map<std::string, std::string> extra = {}) {
        auto env = profile.env();
        for (auto& [k, v] : extra) env[k] = v;
        driver = std::make_unique<HeadlessClient>(env);
    }
    void SetUp() override { start(); }
};

TEST_F(LocalShell, StartupOutputThenEofAndTheIdIsGone) {
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        // The terminal echoes the startup text as it is typed. The quotes inside h''i keep that
        // echo from matching: only the command's own output reads "hi". Markers in the other tests
        // are split for the same reason.
        const auto id = connect(*driver, {{"shell", shell}, {"startup", "echo h''i; exit"}});
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(wait_closed(*driver, id), "eof") << shell;
        EXPECT_NE(output_of(*driver, id).find("hi\r\n"), std::string::npos) << shell;
        // Every output event of the session came before its end.
        const auto events = driver->events();
        // Both indexes start at 0, so a missing "ssh-closed" leaves closed_at at 0 and the strict
        // comparison below fails. Anything else that bears the session's id counts as output.
        std::size_t closed_at = 0, last_data = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]["payload"].value("sessionId", "") != id) continue;
            if (events[i]["event"] == "ssh-closed") closed_at = i;
            else last_data = i;
        }
        EXPECT_LT(last_data, closed_at);
        // The entry goes right after "ssh-closed", the pump's last step.
        CallOutcome later;
        // Sends may still succeed for a moment after the close event, so this retries up to 200
        // times, 10 ms apart, and stops at the first refusal.
        for (int i = 0; i < 200 && (later = driver->call("ssh_send", {{"sessionId", id}, {"b64", "YQ=="}})).ok; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(later.error(), "no such session");
    }
}

TEST_F(LocalShell, TheSessionEndsWithTheShellEvenWhileABackgroundJobHoldsTheTty) {
    // The background job inherits the terminal and keeps it open for three seconds after the shell
    // exits. A session that waited for the terminal to be released by everyone would end late,
    // with "late" in its output.
    const auto id = connect(*driver, {{"shell", "/bin/sh"}, {"startup", "(sleep 3; echo la''te) & echo st''arted; exit"}});
    EXPECT_EQ(wait_closed(*driver, id), "eof");
    const auto out = output_of(*driver, id);
    EXPECT_NE(out.find("started\r\n"), std::string::npos);
    EXPECT_EQ(out.find("late"), std::string::npos); // it did not wait for the job
}

TEST_F(LocalShell, DisconnectEndsABusyShell) {
    // With sleep in the foreground the shell reads no input and will not exit by itself within the
    // 15 s wait, so the close can only come from the disconnect. Waiting for "gone" first shows
    // that the startup text is already running.
    const auto id = connect(*driver, {{"shell", "/bin/bash"}, {"startup", "echo go''ne; sleep 100"}});
    ASSERT_TRUE(wait_output(*driver, id, "gone\r\n"));
    EXPECT_TRUE(driver->call("ssh_disconnect", {{"sessionId", id}}).ok);
    EXPECT_EQ(wait_closed(*driver, id), "disconnected");
    EXPECT_EQ(driver->call("ssh_send", {{"sessionId", id}, {"b64", ""}}).error(), "no such session");
    EXPECT_EQ(driver->call("ssh_disconnect", {{"sessionId", id}}).value, Json(nullptr));
}

// The threads of the driver's process, from /proc.
std::size_t thread_count(int pid) {
    // Linux keeps one entry per thread in this folder. The iterator throws if the process no
    // longer exists.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) ++n;
    return n;
}

TEST_F(LocalShell, OpenShellsAddNoThreadToTheProcess) {
    constexpr int kShells = 20;
    // A first shell, opened and closed, so that whatever the first one starts is running.
    const auto first = connect(*driver, {{"shell", "/bin/sh"}, {"startup", "exit"}});
    ASSERT_EQ(wait_closed(*driver, first), "eof");
    const std::size_t before = thread_count(driver->pid());
    std::vector<std::string> ids;
    for (int i = 0; i < kShells; ++i) {
        // No exit in the startup text: these shells must all stay open until the threads are
        // counted.
        ids.push_back(connect(*driver, {{"shell", "/bin/sh"}, {"startup", fmt::format("echo re''ady-{}", i)}}));
        ASSERT_EQ(ids.back().size(), 36u);
    }
    // Every shell has to have answered before the count, or some might still be starting and the
    // number would say little about open sessions.
    for (int i = 0; i < kShells; ++i) ASSERT_TRUE(wait_output(*driver, ids[i], fmt::format("ready-{}\r\n", i)));
    const std::size_t open = thread_count(driver->pid());
    std::cout << "threads of the driver: " << before << " before, " << open << " with " << kShells << " shells open\n";
    EXPECT_EQ(open, before);
    // All disconnects are sent before the first wait, so the twenty shells may end in any order or
    // at the same time.
    for (const auto& id : ids) EXPECT_TRUE(driver->call("ssh_disconnect", {{"sessionId", id}}).ok);
    for (const auto& id : ids) EXPECT_EQ(wait_closed(*driver, id), "disconnected");
}

TEST_F(LocalShell, ResizeReachesThePtyByTheLow16Bits) {
    // stty prints rows before columns, so 100 columns by 30 rows is expected as "30 100". The
    // marker is echoed after stty has finished; once it is seen, the size is already in the
    // output.
    const auto id = connect(*driver, {{"shell", "/bin/sh"}, {"cols", 100}, {"rows", 30}});
    type(*driver, id, "stty size; echo E''1\r");
    ASSERT_TRUE(wait_output(*driver, id, "E1\r\n"));
    EXPECT_NE(output_of(*driver, id).find("30 100\r\n"), std::string::npos);

    EXPECT_TRUE(driver->call("ssh_resize", {{"sessionId", id}, {"cols", 132}, {"rows", 50}}).ok);
    type(*driver, id, "stty size; echo E''2\r");
    ASSERT_TRUE(wait_output(*driver, id, "E2\r\n"));
    EXPECT_NE(output_of(*driver, id).find("50 132\r\n"), std::string::npos);

    // 65616 is 65536 + 80, so its low 16 bits are 80 and the shell sees "24 80". The call itself
    // still succeeds.
    EXPECT_TRUE(driver->call("ssh_resize", {{"sessionId", id}, {"cols", 65616}, {"rows", 24}}).ok);
    type(*driver, id, "stty size; echo E''3; exit\r");
    ASSERT_TRUE(wait_output(*driver, id, "E3\r\n"));
    EXPECT_NE(output_of(*driver, id).find("24 80\r\n"), std::string::npos);
    EXPECT_EQ(wait_closed(*driver, id), "eof");
}

TEST_F(LocalShell, TermAndWorkingFolder) {
    const fs::path work = profile.root() / "work dir";
    fs::create_directories(work);
    // The echoed input holds the literal text $TERM, so only the shell's expanded output can match
    // the value looked for below.
    const auto id = connect(*driver, {{"shell", "/bin/sh"}, {"cwd", work.string()}, {"startup", "echo T=$TERM; pwd; exit"}});
    EXPECT_EQ(wait_closed(*driver, id), "eof");
    const auto out = output_of(*driver, id);
    EXPECT_NE(out.find("T=xterm-256color\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(work.string() + "\r\n"), std::string::npos) << out;

    // No folder, or an empty one: the profile folder.
    const std::string home = profile.home().string();
    // Null and the empty string must act alike; neither is an error and neither means the driver's
    // own current folder.
    for (Json cwd : {Json(nullptr), Json("")}) {
        const auto id2 = connect(*driver, {{"shell", "/bin/sh"}, {"cwd", cwd}, {"startup", "pwd; exit"}});
        EXPECT_EQ(wait_closed(*driver, id2), "eof");
        EXPECT_NE(output_of(*driver, id2).find(home + "\r\n"), std::string::npos) << output_of(*driver, id2);
    }
}

TEST_F(LocalShell, SpawnFailuresNameTheProgramAndTheCause) {
    struct Case {
        Json params;
        std::string error;
    };
    // A missing working folder is reported under the program's name, not the folder's, with the
    // same text as a missing program. The table holds only paths, so plain-file may be created
    // after it, but it must exist before the loop.
    const std::vector<Case> cases = {
        {{{"shell", "/nonexistent/shell"}}, "spawn '/nonexistent/shell' failed: No such file or directory (os error 2)"},
        {{{"shell", ""}}, "spawn '' failed: No such file or directory (os error 2)"},
        {{{"shell", "/bin/sh"}, {"cwd", "/nonexistent/folder"}}, "spawn '/bin/sh' failed: No such file or directory (os error 2)"},
        {{{"shell", (profile.root() / "plain-file").string()}},
         "spawn '" + (profile.root() / "plain-file").string() + "' failed: Permission denied (os error 13)"},
    };
    write_file(profile.root() / "plain-file", "not a program\n");
    // Without any execute bit the file exists but cannot be run, which gives error 13 instead of
    // 2. This holds for root as well.
    chmod((profile.root() / "plain-file").c_str(), 0644);
    for (const auto& c : cases) {
        auto r = driver->call("local_connect", {{"params", c.params}});
        EXPECT_EQ(r.error(), c.error) << c.params;
    }
}

TEST_F(LocalShell, InvalidParamsAreRejectedByTheDispatcher) {
    const std::string prefix = "invalid args `params` for command `local_connect`: ";
    struct Case {
        Json params;
        std::string cause;
    };
    // Null is refused for a number, though the shell and folder accept it. The array form has five
    // places, so the sixth element alone makes the last case fail.
    const std::vector<Case> cases = {
        {{{"cols", -1}}, "invalid value: integer `-1`, expected u32"},
        {{{"cols", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
        {{{"rows", nullptr}}, "invalid type: null, expected u32"},
        {{{"shell", 5}}, "invalid type: integer `5`, expected a string"},
        {"bash", "invalid type: string \"bash\", expected struct LocalParams"},
        {Json::array({nullptr, nullptr, 80, 24, nullptr, 1}), "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(driver->call("local_connect", {{"params", c.params}}).error(), prefix + c.cause) << c.params;
    // Leaving out the params key altogether gives a different message from a params value of the
    // wrong shape.
    EXPECT_EQ(driver->call("local_connect", Json::object()).error(),
              "invalid args `params` for command `local_connect`: command local_connect missing required key params");
}

// The folder report of the bash hook: host and path, every byte outside the safe set encoded.
std::string percent_encode(const std::string& s) {
    // The slash stays as it is, so the path keeps its separators. The loop variable is unsigned
    // because isalnum must not get a negative value, and so that a high byte prints as two hex
    // digits: 0xC3 becomes %C3.
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '~' || c == '-') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

TEST_F(LocalShell, BashReportsEachFolderByOsc7WithHostileNamesEncoded) {
    // ESC and BEL would end the sequence and start new ones if they went out raw.
    const std::string name = std::string("a b%\x1b]0;pwned\x07") + "\xc3\xa9";
    const fs::path dir = profile.root() / name;
    fs::create_directories(dir);
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts
    // it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);

    // No shell given: the login shell, bash here, with the hook on top of the user's ~/.bashrc.
    write_file(profile.home() / ".bashrc", "USER_RC=loaded\nPROMPT_COMMAND='USER_PC=$?'\n");
    // printf builds the folder's name from octal escapes (\033 is ESC, \007 is BEL, \303\251 is
    // é), so no raw control byte is typed into the terminal. The closing false leaves status 1 for
    // the user's prompt command to record, seen below as pc=1.
    const auto id = connect(*driver, {{"cwd", profile.root().string()},
                                      {"startup", R"x(cd "$(printf 'a b%%\033]0;pwned\007\303\251')"; false)x"}});
    const std::string report = "\x1b]7;file://" + percent_encode(host) + percent_encode(dir.string()) + "\x1b\\";
    ASSERT_TRUE(wait_output(*driver, id, report));
    // Checks the helper against a literal, so that the report matched above cannot rest on a
    // mistake in the helper itself.
    EXPECT_NE(percent_encode(dir.string()).find("a%20b%25%1B%5D0%3Bpwned%07%C3%A9"), std::string::npos);
    // The first prompt reported the start folder too.
    EXPECT_NE(output_of(*driver, id).find("\x1b]7;file://" + percent_encode(host) + percent_encode(profile.root().string()) + "\x1b\\"),
              std::string::npos);

    // The user's start-up file ran, their own prompt command still runs and sees the status of
    // the last command, and the descriptor the hook came through is not left open.
    type(*driver, id, "echo rc=$USER_RC pc=$USER_PC; ls /proc/$$/fd | grep -qx 3 && echo FD3=o''pen || echo FD3=clo''sed\r");
    // The FD3 marker is printed last, so the rc and pc line is complete by the time the wait
    // returns.
    ASSERT_TRUE(wait_output(*driver, id, "FD3=closed\r\n"));
    EXPECT_NE(output_of(*driver, id).find("rc=loaded pc=1\r\n"), std::string::npos) << output_of(*driver, id);
    type(*driver, id, "exit\r");
    EXPECT_EQ(wait_closed(*driver, id), "eof");
}

// The PowerShell hook, written out here independently of the program's copy.
std::string expected_encoded_hook() {
    const char* lines[] = {
        "$global:__QuorlanePrompt = $function:prompt",
        "function global:prompt {",
        "  if ($PWD.Provider.Name -eq 'FileSystem') {",
        "    $e = [char]27",
        R"x(    $p = ($PWD.ProviderPath -replace '\\','/') -replace '%','%25')x",
        R"x(    Write-Host -NoNewline ($e + ']7;file:///' + $p + $e + '\'))x",
        "  }",
        "  if ($global:__QuorlanePrompt) { & $global:__QuorlanePrompt } else { 'PS ' + $PWD.Path + '> ' }",
        "}",
    };
    std::string script;
    for (const char* l : lines) script += std::string(script.empty() ? "" : "\n") + l;
    // Guards this copy of the script against a stray edit: nine lines joined by newlines, with
    // none at the end.
    EXPECT_EQ(script.size(), 363u);
    std::vector<std::uint8_t> utf16;
    // PowerShell's -EncodedCommand takes base64 over little-endian UTF-16. The script is pure
    // ASCII, so each character is its own byte followed by a zero.
    for (char c : script) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    return base64_encode(utf16);
}

TEST_F(LocalShell, PwshOnThePathGetsThePromptHookArguments) {
    const fs::path bin = profile.root() / "bin";
    const fs::path args_file = profile.root() / "pwsh-args";
    write_file(bin / "pwsh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$PWSH_ARGS_OUT\"\necho fake-pwsh-ran\n");
    chmod((bin / "pwsh").c_str(), 0755);
    // The first driver ends before a second one starts on the same profile.
    driver.reset();
    start({{"PATH", "/nonexistent:" + bin.string() + ":/usr/bin:/bin"}, {"PWSH_ARGS_OUT", args_file.string()}});

    const auto id = connect(*driver, Json::object());
    EXPECT_EQ(wait_closed(*driver, id), "eof");
    EXPECT_NE(output_of(*driver, id).find("fake-pwsh-ran"), std::string::npos);
    const std::string hook = expected_encoded_hook();
    // 363 characters make 726 bytes of UTF-16, and base64 turns each 3 bytes into 4 characters:
    // 242 * 4 = 968, with no padding.
    EXPECT_EQ(hook.size(), 968u);
    EXPECT_EQ(read_file(args_file), "-NoExit\n-EncodedCommand\n" + hook + "\n");

    // A given shell is used as it is, even with pwsh on the PATH; one whose name is pwsh gets the hook.
    fs::remove(args_file);
    // This copy lies outside the PATH and differs in case and extension, so it gets the hook only
    // because its name is matched in lower case without ".EXE". The arguments file was removed
    // first, so the first run's content cannot satisfy the last check.
    write_file(bin / "sub" / "PWSH.EXE", read_file(bin / "pwsh"));
    chmod((bin / "sub" / "PWSH.EXE").c_str(), 0755);
    const auto id2 = connect(*driver, {{"shell", (bin / "sub" / "PWSH.EXE").string()}});
    EXPECT_EQ(wait_closed(*driver, id2), "eof");
    EXPECT_EQ(read_file(args_file), "-NoExit\n-EncodedCommand\n" + hook + "\n");
}

} // namespace
} // namespace ql::test
