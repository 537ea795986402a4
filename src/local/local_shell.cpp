/*
 * Picks a shell program, prepares its arguments, environment and prompt hook, and starts it on a
 * new pty. spawn_local_shell is where these meet: it opens the pty, spawns the child, takes the
 * pty's reader and writer and hands all of them to start_local_session. local_connect_command runs
 * that work on the blocking pool, then enters the new handle in the session manager and replies
 * with the id. The shell list is a separate path that shares only the login shell lookup.
 */
#include "local/local_shell.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/os_error.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "fs/file_bytes.h"
#include "local/local_session.h"
#include "local/prompt_hook.h"
#include "platform/known_folders.h"
#include "platform/pty.h"
#include "session/session_manager.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, which stops
// the loop in shell_environment.
extern char** environ;

namespace ql {
namespace {

// The account's login shell, "/bin/sh" when it names none.
std::string login_shell() {
    std::string shell;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed figure, and 16384 bytes are used then. The strings
    // of pw point into this buffer, so the shell's path is copied out before the function returns.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // An account without an entry is no error for getpwuid_r: it returns 0 and leaves found null.
    // The shell then stays empty and becomes "/bin/sh".
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell)
        shell = found->pw_shell;
    return shell.empty() ? "/bin/sh" : shell;
}

std::vector<std::string> shell_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // The "=" is part of the prefix, so TERMINFO and TERM_PROGRAM pass through and only TERM
        // itself is dropped. Without this the shell could get two TERM entries.
        if (!entry.starts_with("TERM=")) env.emplace_back(entry);
    }
    env.emplace_back("TERM=xterm-256color");
    return env;
}

// A pipe already holding the bash hook, its read end to become the shell's descriptor 3.
// The hook is far smaller than a pipe's buffer, so the write never waits.
Fd hook_pipe(const std::string& script) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the shell gets the
    // read end only through command.fd3.
    if (pipe2(fds, O_CLOEXEC) != 0) return Fd();
    Fd read_end(fds[0]), write_end(fds[1]);
    const ssize_t n = write(write_end.get(), script.data(), script.size());
    if (n != static_cast<ssize_t>(script.size())) return Fd();
    return read_end;
}

} // namespace

std::string program_stem(std::string_view program) {
    const auto slash = program.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A dot at position 0 starts a hidden name, not an extension. Only the last extension goes:
    // "bash-5.2" gives "bash-5", which program_args does not take for bash.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string stem(name);
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem;
}

std::string choose_program(const LocalParams& params, const char* path_env, const std::string& login_shell) {
    if (params.shell) return *params.shell;
    // A PATH that is unset or not valid UTF-8 skips the search and leads straight to the login
    // shell.
    if (path_env && is_valid_utf8(path_env)) {
        std::string_view path(path_env);
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find(':', start);
            const std::string_view folder = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
            // An empty PATH entry means the current folder, so "/usr/bin::/bin" tries
            // "/usr/bin/pwsh", "pwsh" and "/bin/pwsh" in that order.
            const std::string candidate = folder.empty() ? std::string("pwsh") : std::string(folder) + "/pwsh";
            struct stat st{};
            if (::stat(candidate.c_str(), &st) == 0) return "pwsh";
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    return login_shell;
}

// Empty parameters leave `shell` unset, so the answer is "pwsh" or the login shell, from the same
// PATH and account lookups that spawn_local_shell makes.
std::string default_shell_program() {
    return choose_program(LocalParams{}, std::getenv("PATH"), login_shell());
}

namespace {

// The path with its folder resolved, the file itself left as named: rbash is bash linked under
// another name and behaves differently, /bin is /usr/bin linked.
std::string same_file_key(const std::string& path) {
    // list_shells passes absolute paths only, so a slash is always found. Where /bin links to
    // /usr/bin, "/bin/bash" gives the key "/usr/bin/bash". If the folder cannot be resolved, the
    // path is its own key.
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return path;
    return std::string(resolved) + path.substr(slash);
}

bool is_runnable(const std::string& path) {
    struct stat st{};
    // A folder can pass the X_OK test too, hence the check for a regular file. stat follows links,
    // so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<std::string> list_shells(std::string_view shells_text, const std::string& login_shell,
                                     bool (*runnable)(const std::string& path)) {
    std::vector<std::string> shells;
    std::vector<std::string> keys;
    // Both sources go through this one filter. `keys` is used only for comparing; the caller gets
    // the path as it was spelled, and the first spelling wins because the login shell is added
    // before the lines are read.
    const auto add = [&](std::string path) {
        if (!path.starts_with('/') || !runnable(path)) return;
        std::string key = same_file_key(path);
        if (std::ranges::find(keys, key) != keys.end()) return;
        keys.push_back(std::move(key));
        shells.push_back(std::move(path));
    };
    add(login_shell);
    for (std::size_t start = 0; start < shells_text.size();) {
        std::size_t end = shells_text.find('\n', start);
        if (end == std::string_view::npos) end = shells_text.size();
        std::string_view line = shells_text.substr(start, end - start);
        // Moved on before the line is trimmed. After a last line without a newline, start is one
        // past the size, which ends the loop.
        start = end + 1;
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (!line.empty()) add(std::string(line));
    }
    return shells;
}

std::vector<std::string> installed_shells() {
    std::string text;
    // When /etc/shells cannot be read the text stays empty, and the list holds the login shell at
    // most.
    if (auto file = read_file_bytes("/etc/shells")) text = std::move(*file);
    return list_shells(text, login_shell(), is_runnable);
}

std::vector<std::string> program_args(std::string_view program) {
    const std::string stem = program_stem(program);
    if (stem == "powershell" || stem == "pwsh") return {"-NoExit", "-EncodedCommand", encoded_prompt_hook()};
    // Descriptor 3 is the pipe that spawn_local_shell fills under the same stem test. Change the
    // two together, or bash is pointed at a descriptor nobody set up.
    if (stem == "bash") return {"--rcfile", "/dev/fd/3", "-i"};
    return {};
}

Result<LocalShell> spawn_local_shell(CommandContext& ctx, SessionManager& sessions, const LocalParams& params) {
    std::string id = uuid_v4();
    auto pty = Pty::open(PtySize{static_cast<std::uint16_t>(params.rows), static_cast<std::uint16_t>(params.cols)});
    if (!pty) return err(fmt::format("openpty failed: {}", pty.error()));

    SpawnCommand command;
    command.program = choose_program(params, std::getenv("PATH"), login_shell());
    command.args = program_args(command.program);
    // An empty cwd counts as none given. Without a profile folder either, command.cwd is left as
    // SpawnCommand made it.
    if (params.cwd && !params.cwd->empty()) command.cwd = *params.cwd;
    else if (auto profile = profile_dir()) command.cwd = profile->string();
    command.env = shell_environment();
    Fd hook;
    // The pipe must be filled before the spawn, since bash reads its start-up file from it as soon
    // as it runs.
    if (program_stem(command.program) == "bash") {
        hook = hook_pipe(bash_prompt_hook());
        if (hook.get() < 0) return err(fmt::format("spawn '{}' failed: {}", command.program, last_os_error_text()));
        command.fd3 = hook.get();
    }

    auto child = (*pty)->spawn(command);
    // The parent's copy has done its work once spawn returns, whether it succeeded or not.
    hook.close();
    if (!child) return err(fmt::format("spawn '{}' failed: {}", command.program, child.error()));

    // The reader needs the child's pidfd, so it can only be made after the spawn.
    auto reader = (*pty)->clone_reader(child->pidfd());
    if (!reader) return err(fmt::format("clone reader failed: {}", reader.error()));
    auto writer = (*pty)->take_writer();
    if (!writer) return err(fmt::format("take writer failed: {}", writer.error()));

    std::optional<Block> startup;
    if (params.startup && !params.startup->empty()) {
        startup.emplace(params.startup->begin(), params.startup->end());
        // The line end is added here, so a startup of "ls" goes to the shell as the four bytes
        // "ls\r\n". Empty text sends nothing, not even a line end.
        startup->push_back('\r');
        startup->push_back('\n');
    }
    // Ownership of the pty, the child and both ends passes to the session here. The id is only
    // lent, so it can still be moved into the result below.
    SessionHandle handle = start_local_session(ctx, sessions, id, std::move(*pty), std::move(*child), std::move(*reader),
                                               std::move(*writer), std::move(startup));
    return LocalShell{std::move(id), std::move(handle)};
}

Task<Result<Json>> local_connect_command(Args args, CommandContext& ctx, SessionManager& sessions) {
    const LocalParams params = CO_TRY(args.record("params", local_params_from_value));
    // fork and the wait for exec are short but blocking: off the runtime's workers.
    auto spawn = [&ctx, &sessions, &params] { return spawn_local_shell(ctx, sessions, params); };
    // The job holds references to params and the arguments. They stay valid because this
    // coroutine's frame waits at the co_await until the job is done.
    auto spawning = run_blocking(ctx.runtime.blocking_pool(), std::move(spawn));
    auto started = co_await std::move(spawning);
    if (!started) co_return err(std::move(started.error()));
    sessions.insert(started->session_id, std::move(started->handle));
    co_return Json(started->session_id);
}

} // namespace ql
