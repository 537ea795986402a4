#pragma once
// A core dump of the program would hold the secrets it handles (passwords typed at a prompt, key
// passphrases, the keyring's answers, decrypted bundles). So the process is made non-dumpable
// (PR_SET_DUMPABLE 0: no core file, and other processes of the user cannot attach to it or read
// its memory) with a soft core limit of 0, unless the user asks for cores with
// QUORLANE_CORE_DUMPS=1 in the environment (for a developer chasing a crash).

namespace ql {

inline constexpr const char* kCoreDumpsVariable = "QUORLANE_CORE_DUMPS";

// Called once at start, before any other thread. Returns false when the environment asked for
// cores and nothing was changed.
bool keep_secrets_out_of_core_dumps();

// Sets the core limit the process started with back, for a program it runs (a shell's own
// crashes are the user's business). For a forked child before exec: async-signal-safe.
void restore_core_limit_in_child();

} // namespace ql
