#pragma once
// The pieces of the servers.toml layout: string forms, keys, floats.
#include <string>
#include <string_view>

namespace ql {

// A literal string ('…', '''…''', or multi-line) for a text that holds a backslash and nothing a
// literal cannot carry; a basic string ("…" or multi-line """…""") otherwise. Control characters
// and U+007F are never written raw: TOML forbids them in every string form but as escapes, and a
// file holding one would fail its next load.
void toml_write_string(std::string& out, std::string_view text);

// A bare key for [A-Za-z0-9_-]+, else a basic string.
void toml_write_key(std::string& out, std::string_view key);

// The 32-bit value widened to 64 bits, shortest round-trip decimal without an exponent, ".0" on
// whole numbers; nan, -nan, inf, -inf.
std::string toml_float_text(float value);

} // namespace ql
