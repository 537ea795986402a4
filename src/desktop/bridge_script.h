#pragma once
// The user script every web view gets before the page's own scripts: window.__QUORLANE__.
// Calls travel as JSON text through the "quorlane" message handler, whose reply is
// {"ok": value} or {"err": text}; events arrive in batches through __QUORLANE_DELIVER__ (script
// text) or, from the page extension, __QUORLANE_DELIVER_BYTES__ (a header and the events' bytes,
// written into a buffer from __QUORLANE_TAKE_BUFFER__). The script is
// frontend/src/bridge/bridgeScript.js, type-checked and tested with the front-end; the build
// embeds it as kBridgeScript (app-config/gen_bridge_script.py).
#include <string_view>

#include "bridge_script_text.h"

namespace ql {

inline constexpr std::string_view kBridgeLabelPlaceholder = "__QL_WINDOW_LABEL__";
// Replaced by the window's bridge key; the script keeps it to itself (a subframe never gets it).
inline constexpr std::string_view kBridgeKeyPlaceholder = "__QL_BRIDGE_KEY__";
// Replaced, quotes and all, by the desktop's text-cursor blink as a JSON object
// ({"halfPeriodMs": …, "timeoutMs": …}; a timeout of 0 means the desktop wants no blinking).
inline constexpr std::string_view kBridgeCaretBlinkPlaceholder = "__QL_CARET_BLINK__";

} // namespace ql
