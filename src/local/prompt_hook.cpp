#include "local/prompt_hook.h"

#include <cstdint>
#include <vector>

#include "core/base64.h"

namespace ql {

const std::string_view kPromptHook =
    "$global:__QuorlanePrompt = $function:prompt\n"
    "function global:prompt {\n"
    "  if ($PWD.Provider.Name -eq 'FileSystem') {\n"
    "    $e = [char]27\n"
    "    $p = ($PWD.ProviderPath -replace '\\\\','/') -replace '%','%25'\n"
    "    Write-Host -NoNewline ($e + ']7;file:///' + $p + $e + '\\')\n"
    "  }\n"
    "  if ($global:__QuorlanePrompt) { & $global:__QuorlanePrompt } else { 'PS ' + $PWD.Path + '> ' }\n"
    "}";

std::string encoded_prompt_hook() {
    // The hook is ASCII, so each character is one UTF-16 code unit.
    std::vector<std::uint8_t> utf16;
    utf16.reserve(kPromptHook.size() * 2);
    for (const char c : kPromptHook) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    return base64_encode(utf16);
}

std::string bash_prompt_hook() {
    // Read whole before it runs, so the descriptor it came through can be closed at once.
    return R"hook(exec 3<&-
if [ -r ~/.bashrc ]; then . ~/.bashrc; fi
__quorlane_pct() {
  local LC_ALL=C s=$1 c i
  __quorlane_out=
  for (( i = 0; i < ${#s}; i++ )); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9/._~-]) __quorlane_out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; __quorlane_out+=$c ;;
    esac
  done
}
__quorlane_osc7() {
  local status=$? host
  __quorlane_pct "${HOSTNAME:-}"; host=$__quorlane_out
  __quorlane_pct "$PWD"
  printf '\033]7;file://%s%s\033\\' "$host" "$__quorlane_out"
  return $status
}
PROMPT_COMMAND="__quorlane_osc7${PROMPT_COMMAND:+;$PROMPT_COMMAND}"
)hook";
}

} // namespace ql
