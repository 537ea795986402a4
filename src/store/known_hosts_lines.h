#pragma once
// Line filters of the known_hosts store. Lines end at a line feed (one carriage return right
// before it goes too); text after the last line feed is a line when not empty. Lines are given
// unchanged, never trimmed.
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Every line of text, split by the rule above.
std::vector<std::string> split_known_hosts_lines(std::string_view text);

// The lines holding at least one character that is not Unicode white space.
std::vector<std::string> non_blank_lines(std::string_view text);

// Every line except those that begin with key followed by one space, and those that begin with
// prefix (byte for byte, from the line's first character). Blank lines are kept.
std::vector<std::string> lines_without_host_entry(std::string_view text, std::string_view key, std::string_view prefix);

} // namespace ql
