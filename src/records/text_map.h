#pragma once
#include <map>
#include <string>

namespace ql {

// A text-to-text map (`keybinds`, the secrets of an export). Its order carries no meaning; a
// sorted map makes every save of the same record byte-identical.
using TextMap = std::map<std::string, std::string>;

} // namespace ql
