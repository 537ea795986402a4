#pragma once
// Prompt hooks that make a local shell report its folder to the terminal by OSC 7 before every
// prompt. They live in the shell session only: nothing is written to the user's files.
#include <string>
#include <string_view>

namespace ql {

// The PowerShell hook, nine lines joined by "\n".
extern const std::string_view kPromptHook;

// kPromptHook as UTF-16LE code units in standard base64: the value of -EncodedCommand.
std::string encoded_prompt_hook();

// The bash start-up file read through --rcfile: the user's own ~/.bashrc, then a
// PROMPT_COMMAND entry that writes ESC "]7;file://" host path ESC "\" with every byte of host and
// path outside [A-Za-z0-9/._~-] percent-encoded, so no folder name can end the sequence early or
// smuggle terminal controls in. It keeps $? for the user's own prompt.
std::string bash_prompt_hook();

} // namespace ql
