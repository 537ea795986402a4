#pragma once
#include <string>

namespace ql {

// A random UUID version 4, hyphenated lower-case (36 characters), from the OS random source.
std::string uuid_v4();

} // namespace ql
